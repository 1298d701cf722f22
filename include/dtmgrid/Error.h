#pragma once
// What the library throws when a call cannot do its work.
//
// Every error is a dtmgrid::Error: what() is a message for the user (it
// names the file, the line or the figure at fault), kind() says what kind
// of failure it is, and ExitCodeOf gives the exit code a program should end
// with for it:
//
//   Failure     1    the work could not be done (unreadable or invalid input,
//                    a file that cannot be written, a figure out of range)
//   UsageError  2    the request itself is wrong (an option out of range,
//                    two outputs on one file)
//   Cancelled   130  the caller's Progress asked to stop (as a shell reports
//                    a program ended by Ctrl-C)
//
// Cancelled is a Failure too: whatever cleans up after a failed call cleans
// up after a stopped one. Catch Cancelled first where the two must differ.
#include <stdexcept>
#include <string>

namespace dtmgrid {

enum class ErrorKind { Failure, Usage, Cancelled };

class Error : public std::runtime_error {
 public:
  ErrorKind kind() const noexcept { return kind_; }

 protected:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

 private:
  ErrorKind kind_;
};

class Failure : public Error {
 public:
  explicit Failure(const std::string& message) : Error(ErrorKind::Failure, message) {}

 protected:
  Failure(ErrorKind kind, const std::string& message) : Error(kind, message) {}
};

class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error(ErrorKind::Usage, message) {}
};

class Cancelled : public Failure {
 public:
  static constexpr const char* kMessage = "Stopped by the user; earlier files are unchanged.";
  explicit Cancelled(const std::string& message = kMessage) : Failure(ErrorKind::Cancelled, message) {}
};

inline int ExitCodeOf(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Usage: return 2;
    case ErrorKind::Cancelled: return 130;
    case ErrorKind::Failure: break;
  }
  return 1;
}

inline int ExitCodeOf(const Error& error) noexcept { return ExitCodeOf(error.kind()); }

}  // namespace dtmgrid
