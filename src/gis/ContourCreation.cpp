/*
 * Turns the user's NAME=VALUE options into the two option lists GDAL takes when it creates a
 * dataset and a layer. The lists of known options come as XML from the driver's metadata and are
 * parsed into trees that live for one call. Each given item is split at its equals sign, looked up
 * first among the layer options and then among the dataset options, and its value is checked
 * against the entry found. The first item that fails any step throws, so a result is returned only
 * when all were accepted.
 */
#include "gis/ContourCreation.h"

#include <cpl_minixml.h>
#include <gdal_priv.h>

#include <cstdlib>

#include "gis/GdalSession.h"
#include "base/Failure.h"

namespace dtm {

namespace {

// The entry of the option `name` in an option list (GDAL's XML), or null.
const CPLXMLNode* Entry(const CPLXMLNode* root, const std::string& name) {
  // A null root, from a driver without such a list or from XML that does not parse, gives null for
  // any name, so callers need no check of their own. Names compare without regard to case.
  for (const CPLXMLNode* option = root ? root->psChild : nullptr; option; option = option->psNext)
    if (option->eType == CXT_Element && EQUAL(option->pszValue, "Option") &&
        EQUAL(CPLGetXMLValue(option, "name", ""), name.c_str()))
      return option;
  return nullptr;
}

// Why GDAL would not take `value` for the option `entry` describes; empty
// when it would. GDAL's own check of a layer's options is not exported, so
// this one reads the same list: a yes or no, a number, one of the values.
std::string Refusal(const CPLXMLNode* entry, const std::string& value) {
  // An entry without a type, or with one not handled below, reaches the last return and its value
  // is accepted.
  const std::string type = CPLGetXMLValue(entry, "type", "");
  if (EQUAL(type.c_str(), "boolean")) {
    for (const char* word : {"YES", "NO", "ON", "OFF", "TRUE", "FALSE", "1", "0"})
      if (EQUAL(value.c_str(), word)) return {};
    return "it is YES or NO";
  }
  if (EQUAL(type.c_str(), "int") || EQUAL(type.c_str(), "integer") || EQUAL(type.c_str(), "unsigned int")) {
    // The whole text must be consumed: "12x" stops at the x and is refused. An empty text leaves
    // `end` on the terminating zero as a full match does, hence the separate test for it.
    char* end = nullptr;
    std::strtoll(value.c_str(), &end, 10);
    return !value.empty() && end && *end == '\0' ? std::string() : "it is a whole number";
  }
  if (EQUAL(type.c_str(), "float")) {
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return !value.empty() && end && *end == '\0' ? std::string() : "it is a number";
  }
  if (EQUAL(type.c_str(), "string-select")) {
    std::string values;
    for (const CPLXMLNode* child = entry->psChild; child; child = child->psNext) {
      // The attributes of an XML element are children in this tree too, so the node type is tested
      // before the name.
      if (child->eType != CXT_Element || !EQUAL(child->pszValue, "Value")) continue;
      const char* text = CPLGetXMLValue(child, nullptr, "");
      if (EQUAL(value.c_str(), text) || EQUAL(value.c_str(), CPLGetXMLValue(child, "alias", ""))) return {};
      values += (values.empty() ? "" : ", ") + std::string(text);
    }
    return "its values are " + values;
  }
  return {};
}

// Owns a parsed tree and frees it at the end of the scope, also when a refused option throws.
// Copying is off because two owners would free the same tree twice.
struct Xml {
  CPLXMLNode* root = nullptr;
  explicit Xml(const char* text) : root(text ? CPLParseXMLString(text) : nullptr) {}
  ~Xml() {
    if (root) CPLDestroyXMLNode(root);
  }
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;
};

}  // namespace

ContourCreation ContourCreationOptions(const std::string& driverName, const std::vector<std::string>& given,
                                       const std::string& path) {
  ContourCreation creation;
  // Without options neither a session nor the driver is touched.
  if (given.empty()) return creation;
  GdalSession session;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
  if (!driver) throw Failure("GDAL has no " + driverName + " driver for " + path);
  const Xml layerList(driver->GetMetadataItem(GDAL_DS_LAYER_CREATIONOPTIONLIST));
  const Xml datasetList(driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST));
  for (const std::string& item : given) {
    // Only the first equals sign splits, so A=B=C is the option A with the value B=C. An item that
    // starts with the sign has no name and is refused.
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0)
      throw Failure("the creation option \"" + item + "\" is not NAME=VALUE");
    const std::string name = item.substr(0, equals), value = item.substr(equals + 1);
    const CPLXMLNode* forLayer = Entry(layerList.root, name);
    // A name found in both lists goes to the layer, and its value is checked against the layer's
    // entry.
    const CPLXMLNode* entry = forLayer ? forLayer : Entry(datasetList.root, name);
    if (!entry)
      throw Failure("the " + driverName + " format of the contour file " + path +
                    " does not take the creation option \"" + item + "\"");
    const std::string refusal = Refusal(entry, value);
    if (!refusal.empty())
      throw Failure("the " + driverName + " format of the contour file " + path +
                    " does not take the creation option \"" + item + "\": " + refusal);
    (forLayer ? creation.layer : creation.dataset).SetNameValue(name.c_str(), value.c_str());
  }
  return creation;
}

}  // namespace dtm
