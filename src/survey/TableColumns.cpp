/*
 * Settles which column of a point table holds each role, in two steps that share the options.
 * ParseColumnList turns the user's list into column references, numbered from 1 or named, and
 * stores them in the options. ResolveColumns later joins those options with the header row and
 * gives indices from 0. Columns the user gave are placed first, then the header's names fill the
 * roles still open; a table with neither a header nor given columns falls back to a fixed order. A
 * choice that contradicts itself or the header ends in a Failure that names the columns concerned.
 */
#include "survey/TableColumns.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/Failure.h"

namespace dtm::table {

namespace {

// A header's name reduced to what tells columns apart: ASCII letters in
// lower case and digits, a unit in brackets at its end left off
// ("Elevation (m)", "Z [m]", "Point No." all reduce to their words).
std::string Reduced(std::string_view name) {
  name = Trimmed(name);
  // "Elevation (m)" is cut at its last "(" to "Elevation " and ends as "elevation". A name that is
  // bracketed from its first character keeps its text, since cutting at 0 would leave nothing:
  // "(x)" still reduces to "x".
  if (!name.empty() && (name.back() == ')' || name.back() == ']')) {
    const char open = name.back() == ')' ? '(' : '[';
    size_t at = name.rfind(open);
    if (at != std::string_view::npos && at > 0) name = name.substr(0, at);
  }
  std::string out;
  for (char c : name) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 letters can match an alias, but only in the case
    // the alias is written in. Blanks, dots and underscores drop out: "Point_No." becomes
    // "pointno".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80)
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += LowerAscii(c);
  }
  return out;
}

// Header names of each role, reduced, in tiers: a name of a lower tier
// wins over one of a higher (a table with "Id" and "Name" numbers its
// points by Id).
struct Aliases {
  Role role;
  int tier;
  std::string_view names;  // separated by blanks
};
// Names are compared with the output of Reduced, so an entry with a capital, a dot or an
// underscore could never match. AliasOf returns the first entry that holds the name, so a name
// belongs in one entry only.
constexpr Aliases kAliases[] = {
    {kId, 0,
     "id pt pnt ptid pointid point pointno pointnr pointnum pointnumber ptno ptnum ptnumber no nr num number pno "
     "pnr pid punkt punktnr punktnummer"},
    {kId, 1, "name pointname ptname station stn"},
    {kEasting, 0, "x e east easting eastings xcoord xcoordinate coordx rechtswert"},
    {kNorthing, 0, "y n north northing northings ycoord ycoordinate coordy hochwert"},
    {kElevation, 0,
     "z h height elev elevation elv alt altitude rl level ht hgt zcoord zcoordinate coordz hoehe h\xc3\xb6"
     "he"},
    {kCode, 0, "code pointcode ptcode pcode featurecode fcode feature desc description descriptor"},
};

const Aliases* AliasOf(std::string_view header) {
  const std::string reduced = Reduced(header);
  if (reduced.empty()) return nullptr;
  for (const Aliases& a : kAliases) {
    for (size_t at = 0; at < a.names.size();) {
      // For the last name find gives npos, which min turns into the end of the string; the next
      // start then lies past it and ends the loop. Whole words are compared, so "pointn" does not
      // match "pointno".
      size_t end = std::min(a.names.find(' ', at), a.names.size());
      if (a.names.substr(at, end - at) == reduced) return &a;
      at = end + 1;
    }
  }
  return nullptr;
}

std::string HeaderList(const std::vector<std::string>& headers) {
  // Enough of a wide header to see what it holds.
  constexpr size_t kListed = 12;
  std::string list;
  for (size_t i = 0; i < std::min(headers.size(), kListed); ++i)
    list += (i ? ", " : "") + std::to_string(i + 1) + " " + Quoted(headers[i]);
  if (headers.size() > kListed) list += " and " + std::to_string(headers.size() - kListed) + " more";
  return list;
}

}  // namespace

// A null `header` means a table without a header line. `unresolved` softens only what the header
// leaves open, for the point number and code too when two columns compete; a given column that is
// wrong throws either way.
Columns ResolveColumns(const PointTableOptions& options, const Row* header, int64_t headerLine,
                       const std::string& name, std::string* unresolved) {
  Columns cols;
  if (header)
    for (size_t i = 0; i < header->Fields(); ++i) cols.headers.emplace_back(Trimmed(header->Field(i)));
  const std::string table = "the point table " + name;
  const std::string where = header ? " (line " + std::to_string(headerLine) + ")" : "";

  // Indexed by Role, so the order here must follow the enum.
  const std::array<const std::optional<ColumnRef>*, kRoles> given = {&options.id, &options.easting, &options.northing,
                                                                     &options.elevation, &options.code};
  bool anyGiven = false;
  for (int r = 0; r < kRoles; ++r) {
    if (!given[r]->has_value()) continue;
    anyGiven = true;
    const ColumnRef& ref = **given[r];
    const std::string role = kRoleNames[r];
    if (ref.number > 0) {
      // The width of the table is known only from a header; without one, a number is taken here
      // unchecked.
      if (header && static_cast<size_t>(ref.number) > cols.headers.size()) {
        throw Failure("column " + std::to_string(ref.number) + " is given for the " + role + ", but the header of " +
                      table + where + " has " + Count(static_cast<int64_t>(cols.headers.size()), "column", "columns"));
      }
      cols.index[r] = ref.number - 1;
      // With the plain list "id,x,y,z", a header "Id,North,East,Z" is refused at column 2, because
      // North is an alias of the northing. A header name that is no alias contradicts nothing and
      // passes.
      if (header && options.headerMustAgree) {
        const Aliases* named = AliasOf(cols.headers[static_cast<size_t>(ref.number - 1)]);
        if (named && named->role != r)
          throw Failure("column " + std::to_string(ref.number) + " is given for the " + role + ", but the header of " +
                        table + where + " names it " + Quoted(cols.headers[static_cast<size_t>(ref.number - 1)]) +
                        ", the " + kRoleNames[named->role] + "; give the columns as the header names them, or leave "
                        "out --columns to read them by their names");
      }
      continue;
    }
    if (ref.number < 0 || Trimmed(ref.name).empty())
      throw Failure("the column of the " + role + " is neither a number from 1 nor a name");
    if (!header) {
      throw Failure("the " + role + " is given as the column " + Quoted(ref.name) + ", but " + table +
                    " has no header line naming its columns; give the column's number instead");
    }
    // The name is compared with the trimmed header itself, not through Reduced or the aliases. All
    // matches are gathered, so that a name borne by two columns is refused instead of quietly
    // meaning the first.
    std::vector<int> found;
    for (size_t i = 0; i < cols.headers.size(); ++i)
      if (SameText(cols.headers[i], Trimmed(ref.name))) found.push_back(static_cast<int>(i));
    if (found.empty()) {
      throw Failure("no column of " + table + " is named " + Quoted(ref.name) + " (for the " + role + "); its header" +
                    where + " has the columns " + HeaderList(cols.headers));
    }
    if (found.size() > 1) {
      throw Failure("the header of " + table + where + " names column " + std::to_string(found[0] + 1) +
                    " and column " + std::to_string(found[1] + 1) + " " + Quoted(ref.name) + "; give the " + role +
                    "'s column by its number");
    }
    cols.index[r] = found[0];
  }
  // Only given columns can collide here: the search by header names comes later and passes over
  // columns already taken.
  for (int a = 0; a < kRoles; ++a) {
    for (int b = a + 1; b < kRoles; ++b) {
      if (cols.index[a] >= 0 && cols.index[a] == cols.index[b]) {
        throw Failure("column " + std::to_string(cols.index[a] + 1) + " is given for both the " + kRoleNames[a] +
                      " and the " + kRoleNames[b]);
      }
    }
  }

  if (header) {
    // The columns not given are found by their names, among those not
    // taken already (x=N,y=E reads a table whose axes are swapped).
    for (int r = 0; r < kRoles; ++r) {
      // Numbering the rows only stops the search for a point number column; one given explicitly
      // keeps its index.
      if (cols.index[r] >= 0 || (r == kId && options.numberRows)) continue;
      // Higher than any tier in the table, so the first match always starts the list.
      int bestTier = 1 << 20;
      std::vector<int> best;
      for (size_t i = 0; i < cols.headers.size(); ++i) {
        const int column = static_cast<int>(i);
        if (std::find(cols.index.begin(), cols.index.end(), column) != cols.index.end()) continue;
        const Aliases* alias = AliasOf(cols.headers[i]);
        if (!alias || alias->role != r) continue;
        // A better tier discards what was gathered before it. With "Name,Id", Name (tier 1) is
        // held first, then Id (tier 0) replaces it; "Id,Number" are both tier 0, so both stay and
        // the choice is ambiguous.
        if (alias->tier < bestTier) {
          bestTier = alias->tier;
          best.clear();
        }
        if (alias->tier == bestTier) best.push_back(column);
      }
      if (best.size() > 1) {
        const std::string why = "the header of " + table + where + " has two columns that may hold the " + kRoleNames[r] + ": " +
                      std::to_string(best[0] + 1) + " " + Quoted(cols.headers[best[0]]) + " and " +
                      std::to_string(best[1] + 1) + " " + Quoted(cols.headers[best[1]]) + "; say which with --columns";
        if (!unresolved) throw Failure(why);
        if (unresolved->empty()) *unresolved = why;
        continue;
      }
      if (!best.empty()) cols.index[r] = best[0];
    }
  } else if (!anyGiven) {
    // A table without a header has the coordinate file's columns.
    cols.index = {0, 1, 2, 3, -1};
    // The coordinates stay at columns 1 to 3, counted from 0: the first column is passed over, not
    // closed up. Once any column is given for a table without a header, no default applies and all
    // three coordinates must be given.
    if (options.numberRows) cols.index[kId] = -1;
  }

  // The point number and the code may be absent, the coordinates may not. A coordinate left at -1
  // as ambiguous comes through here again, and the check for an empty `unresolved` keeps the more
  // exact reason noted before.
  for (int r : {kEasting, kNorthing, kElevation}) {
    if (cols.index[r] >= 0) continue;
    std::string why;
    if (header) {
      why = table + " has no column for the " + kRoleNames[r] + ": its header" + where + " has the columns " +
            HeaderList(cols.headers) + "; give the " + kRoleNames[r] + "'s column with --columns";
    } else {
      why = "no column is given for the " + std::string(kRoleNames[r]) + " of " + table +
            ", which has no header line; give it with --columns";
    }
    if (!unresolved) throw Failure(why);
    if (unresolved->empty()) *unresolved = why;
  }
  // Thrown even when `unresolved` is given, since a choice by codes cannot be carried out without
  // their column.
  if ((!options.keepCodes.empty() || !options.skipCodes.empty()) && cols.index[kCode] < 0) {
    throw Failure("points are to be chosen by their codes, but " + table + " has no code column" +
                  (header ? "; its header" + where + " has the columns " + HeaderList(cols.headers) +
                                "; give the code's column with --columns"
                          : "; give it with --columns"));
  }
  return cols;
}

}  // namespace dtm::table

namespace dtm {

using namespace table;

namespace {

// Words of the column list for each role.
std::optional<Role> RoleWord(std::string_view word) {
  // These words are matched as they stand, without Reduced, and are fewer than the header aliases:
  // "rechtswert" works in a header but not in a column list.
  static constexpr std::pair<std::string_view, Role> kWords[] = {
      {"id", kId},
      {"pt", kId},
      {"point", kId},
      {"name", kId},
      {"number", kId},
      {"x", kEasting},
      {"e", kEasting},
      {"east", kEasting},
      {"easting", kEasting},
      {"y", kNorthing},
      {"n", kNorthing},
      {"north", kNorthing},
      {"northing", kNorthing},
      {"z", kElevation},
      {"h", kElevation},
      {"elev", kElevation},
      {"elevation", kElevation},
      {"height", kElevation},
      {"code", kCode},
      {"desc", kCode},
  };
  for (const auto& [w, role] : kWords)
    if (SameText(w, word)) return role;
  return std::nullopt;
}

// Gives a reference into `options`, so the caller can both clear and set the role's column through
// it.
std::optional<ColumnRef>& Slot(PointTableOptions& options, Role role) {
  switch (role) {
    case kId:
      return options.id;
    case kEasting:
      return options.easting;
    case kNorthing:
      return options.northing;
    case kElevation:
      return options.elevation;
    default:
      return options.code;
  }
}

}  // namespace

// Takes either roles in column order ("id,x,y,z") or roles with columns ("x=2,z=Height").
// `options` is replaced only at the very end, so a Failure leaves it as it was.
void ParseColumnList(std::string_view text, PointTableOptions& options) {
  const std::string list = "the column list " + Quoted(text);
  std::vector<std::string_view> items;
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    // The piece after the last comma is added too, so "x,y," has three items and the empty third
    // is refused below.
    items.push_back(
        Trimmed(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  const size_t mapped = static_cast<size_t>(std::count_if(
      items.begin(), items.end(), [](std::string_view i) { return i.find('=') != std::string_view::npos; }));
  if (mapped != 0 && mapped != items.size())
    throw Failure(list + " mixes roles with columns (x=2) and roles in column order (id,x,y,z); use one form");

  PointTableOptions parsed = options;
  // A new list replaces the earlier columns as a whole: a role it leaves out does not keep its old
  // column. The other options are carried over in the copy.
  for (int r = 0; r < kRoles; ++r) Slot(parsed, static_cast<Role>(r)).reset();
  std::array<bool, kRoles> seen{};
  const auto assign = [&](std::string_view word, ColumnRef ref) {
    std::optional<Role> role = RoleWord(word);
    if (!role) {
      throw Failure(list + ": " + Quoted(word) +
                    " is no role; the roles are id, x (easting), y (northing), z (elevation) and code");
    }
    // Counted by role, not by word, so "x,east" is refused as well.
    if (seen[*role]) throw Failure(list + " gives the " + std::string(kRoleNames[*role]) + " twice");
    seen[*role] = true;
    Slot(parsed, *role) = std::move(ref);
  };
  if (mapped == 0) {
    for (size_t i = 0; i < items.size(); ++i) {
      // The entry still uses up its position: in "id,-,x,y,z" the easting is column 3.
      if (items[i] == "-") continue;
      if (items[i].empty())
        throw Failure(list + " has an empty entry at column " + std::to_string(i + 1) +
                      "; use - for a column to pass over");
      assign(items[i], ColumnRef{static_cast<int>(i + 1), {}});
    }
  } else {
    for (std::string_view item : items) {
      // Split at the first "=", so a column's name may hold another: "z=H=2" asks for the column
      // "H=2".
      const size_t eq = item.find('=');
      std::string_view word = Trimmed(item.substr(0, eq)), column = Trimmed(item.substr(eq + 1));
      if (column.empty()) throw Failure(list + ": " + Quoted(item) + " names no column");
      ColumnRef ref;
      if (std::all_of(column.begin(), column.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // A column number beyond any row's length is as wrong as 0.
        if (column.size() > 7 || std::stoi(std::string(column)) == 0)
          throw Failure(list + ": column " + std::string(column) + " does not exist; columns are numbered from 1");
        ref.number = std::stoi(std::string(column));
      } else {
        ref.name = std::string(column);
      }
      assign(word, std::move(ref));
    }
  }
  // Reached by a list of dashes alone, such as "-,-".
  if (!seen[kEasting] && !seen[kNorthing] && !seen[kElevation] && !seen[kId] && !seen[kCode])
    throw Failure(list + " gives no column");
  // Only the list in column order is held against the header's names; "x=3" is an explicit choice
  // and may go against them, as for swapped axes.
  parsed.headerMustAgree = mapped == 0;
  options = std::move(parsed);
}

}  // namespace dtm
