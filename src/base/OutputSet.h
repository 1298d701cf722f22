#pragma once
// The outputs of one command (the DTM text, the database and its
// coordinate system file, rasters, the quality map, contour and residual
// files) take the old files' places together, once the last of them is
// complete: a command that fails at its last file has replaced none.
//
// While a set exists, every complete output waits in it instead of being
// put in place: a ReplacementFile's Commit(), and the GIS writers' last
// step, hand the set what puts them in place. The command line makes one
// set for each command and commits it when the command is done; the
// desktop program, one file at a time, makes none, and its files go in
// place at once.
//
// Committing holds a lock (flock) on the folder of every output while the
// waiting files are renamed, so that two runs writing the same outputs
// never leave a mixed set: each run's files go in place as a whole, and
// the files of the run that commits last are the ones that stay.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dtm {

class OutputSet {
 public:
  OutputSet();   // the set of this process from now on
  ~OutputSet();  // drops every output still waiting: each keeps its old file; the set before is current again
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // The set that collects this process's outputs, or nullptr.
  static OutputSet* Current();

  // A complete output that waits for the others. `target` is the file it
  // replaces (links followed), `shown` names it in messages, `putInPlace`
  // puts it (and the parts of its set) over the old file and may throw
  // Failure; whatever it holds (a descriptor, a private folder) is
  // released, and the output dropped, when the set goes without running
  // it. `readable`, when not empty, is a path the complete file can be
  // read through meanwhile.
  void Add(const std::string& target, const std::string& shown, std::function<void()> putInPlace,
           const std::string& readable = {});

  // Where the output that will replace `path` can be read while it waits;
  // `path` itself when nothing for it waits.
  std::string ReadablePath(const std::string& path) const;

  bool Waiting() const { return !waiting_.empty(); }
  size_t WaitingCount() const { return waiting_.size(); }
  // "site.dtm and q.tif": the outputs waiting, as messages name them.
  std::string WaitingNames() const;

  // Puts every waiting output in place, in the order they came, under the
  // lock of their folders. A lock that another run holds is waited for
  // (that run is renaming its files, which takes moments) up to
  // `patienceSeconds`; then the set is dropped with a Failure naming the
  // folder. Should a rename fail, the outputs before it are in place and
  // the Failure says which; the rest keep their old files.
  void CommitAll(double patienceSeconds = 60);

 private:
  struct Entry {
    std::string target, shown, readable;
    std::function<void()> putInPlace;
  };
  std::vector<Entry> waiting_;
  OutputSet* previous_;
};

// Puts an output in place now, or hands `putInPlace` to the current set
// to do that with the others (see OutputSet::Add).
void PutInPlaceWithOthers(const std::string& target, const std::string& shown, std::function<void()> putInPlace,
                          const std::string& readable = {});

// Where the file that an output of `path` made can be read now: where it
// waits in the current set, or `path` itself.
std::string ReadableOutput(const std::string& path);

}  // namespace dtm
