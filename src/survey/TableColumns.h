#pragma once
// The columns of a point table: the role each holds, found from the header
// by the names tables give them or given by the user, and the command
// line's list of them. Part of the point table reader (survey/PointTable.h).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "survey/PointTable.h"
#include "survey/TableRows.h"
#include "survey/TableText.h"

namespace dtm::table {

enum Role { kId, kEasting, kNorthing, kElevation, kCode, kRoles };
constexpr std::array<const char*, kRoles> kRoleNames = {"point number", "easting", "northing", "elevation", "code"};

// The columns of the roles, from 0; -1 where the table has none.
struct Columns {
  std::array<int, kRoles> index{-1, -1, -1, -1, -1};
  std::vector<std::string> headers;  // empty without a header line

  // "column 2, East", as the report and the messages name a column.
  std::string Label(Role role) const {
    const size_t i = static_cast<size_t>(index[role]);
    std::string label = "column " + std::to_string(i + 1);
    if (i < headers.size() && !headers[i].empty()) label += ", " + Shown(headers[i]);
    return label;
  }
};

// The columns of the roles. With `unresolved`, a column of the coordinates
// that the header does not name, or names twice, is left at -1 and the
// reason kept there (the first only) instead of thrown: a preview shows
// what it found and lets the user say the rest.
Columns ResolveColumns(const PointTableOptions& options, const Row* header, int64_t headerLine,
                       const std::string& name, std::string* unresolved = nullptr);

}  // namespace dtm::table
