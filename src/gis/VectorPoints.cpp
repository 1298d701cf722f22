/*
 * Reads one layer of a GDAL vector dataset into a PointList. ReadVectorPoints opens the dataset,
 * has ChooseLayer pick a layer, settles which attributes give elevation, number and code, and then
 * walks the features once, appending points and counting what it leaves out. The ignored fields
 * and the attribute filter have to be set before that walk, since they change what the layer hands
 * out. The counters kept during the walk decide the error message when no point was found and
 * otherwise fill the report. Layers and their definitions belong to the dataset, so their pointers
 * hold only while it is open.
 */
#include "gis/VectorPoints.h"

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "survey/SurveyReader.h"
#include "gis/Crs.h"
#include "gis/GdalDataset.h"
#include "gis/GdalSession.h"
#include "gis/GeometryPoints.h"
#include "gis/SurveyKind.h"
#include "dtmgrid/Progress.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {

namespace {

// `verbose`: GDAL says why a file is none it reads (for the message).
Dataset OpenVector(const std::string& path, bool verbose) {
  // GDAL_OF_VECTOR keeps raster drivers out of the attempt. A failed open gives an empty Dataset,
  // which both callers test before use.
  return Dataset(
      GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | (verbose ? GDAL_OF_VERBOSE_ERROR : 0)));
}

// Each byte goes through unsigned char because tolower is undefined for negative values, which a
// plain char can hold for bytes of UTF-8 text.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The result is a view into the caller's text, so it must not outlive it. Text of blanks alone
// ends as an empty view.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Only exactly 1 takes the singular, so 0 reads "0 features".
std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool HasGeometry(OGRLayer* layer) { return layer->GetLayerDefn()->GetGeomFieldCount() > 0; }

// What a layer says it holds; kAny for the layers that do not say (DXF,
// CSV, GeoJSON of mixed features), which may hold points.
enum class Shape { kNone, kPoints, kLines, kAny };

// wkbFlatten drops the Z and M flags, so a 3D point layer matches wkbPoint as a 2D one does.
// Whatever is not listed, such as polygons, curves and their multi forms, falls to kLines, since
// it can give points only through its vertices.
Shape DeclaredShape(OGRLayer* layer) {
  if (!HasGeometry(layer)) return Shape::kNone;
  switch (wkbFlatten(layer->GetGeomType())) {
    case wkbNone:
      return Shape::kNone;
    case wkbPoint:
    case wkbMultiPoint:
      return Shape::kPoints;
    case wkbUnknown:
    case wkbGeometryCollection:
      return Shape::kAny;
    default:
      return Shape::kLines;
  }
}

// The layer is borrowed from the dataset, not owned; `why` ends up in the report, so the user sees
// how the choice was made.
struct ChosenLayer {
  OGRLayer* layer = nullptr;
  std::string why;
};

// Tries the rules from most to least certain: the name given, the only layer, then the declared
// shapes. `path` arrives here with the format's name in front of it, ready to begin a message.
ChosenLayer ChooseLayer(GDALDataset& ds, const VectorOptions& options, const std::string& path) {
  std::vector<OGRLayer*> layers;
  std::vector<std::string> names;
  // Names and layers are pushed together, so one index serves both lists even when GetLayer
  // returns null for some layer in between.
  for (int i = 0; i < ds.GetLayerCount(); ++i) {
    if (OGRLayer* layer = ds.GetLayer(i)) {
      layers.push_back(layer);
      names.push_back(layer->GetName());
    }
  }
  if (layers.empty()) throw Failure(path + " holds no vector layers");
  if (!options.layer.empty()) {
    // Listed layers only: GeoPackage would also open its own tables by name.
    for (size_t i = 0; i < layers.size(); ++i)
      if (names[i] == options.layer) return {layers[i], "given by --layer"};
    // Case is ignored only after the whole list has failed an exact match. With layers "Spots" and
    // "spots", asking for "spots" therefore gives the second, not the first that resembles it.
    for (size_t i = 0; i < layers.size(); ++i)
      if (Lower(names[i]) == Lower(options.layer)) return {layers[i], "given by --layer"};
    throw Failure(path + " has no layer " + options.layer + "; its layers: " + Joined(names));
  }
  // A single layer is taken even when it has no geometry; ReadVectorPoints then refuses it with a
  // message that names the layer.
  if (layers.size() == 1) return {layers[0], "the only layer"};
  const std::string others = "; the layers: " + Joined(names) + "; give --layer to read another";
  auto first = [&](auto wanted) -> OGRLayer* {
    for (OGRLayer* layer : layers)
      if (wanted(DeclaredShape(layer))) return layer;
    return nullptr;
  };
  // With --vertices, points and lines rank equally and the order in the dataset decides: for a
  // contour layer followed by a spot height layer, the contours are read. Without it, the spot
  // heights are.
  if (OGRLayer* layer = first([&](Shape s) { return s == Shape::kPoints || (options.vertices && s == Shape::kLines); }))
    return {layer, std::string("the first of ") + std::to_string(layers.size()) + " layers with " +
                       (options.vertices ? "points or lines" : "points") + others};
  if (OGRLayer* layer = first([](Shape s) { return s == Shape::kAny; }))
    return {layer, "the first of " + std::to_string(layers.size()) + " layers with geometries of any type" + others};
  // Lines only, without --vertices: reading them says what to do.
  if (OGRLayer* layer = first([](Shape s) { return s == Shape::kLines; }))
    return {layer, "the first of " + std::to_string(layers.size()) + " layers with geometries" + others};
  // Reached only when each layer is kNone, as the three searches above cover the other shapes.
  throw Failure(path + " has no layer with geometries; its layers: " + Joined(names));
}

// How a user names the format: the driver's long name, unless that is a
// description in parentheses ("Comma Separated Value (.csv)").
std::string FormatName(GDALDataset& ds) {
  GDALDriver* driver = ds.GetDriver();
  if (!driver) return "vector";
  const std::string shortName = driver->GetDescription();
  if (shortName == "LIBKML") return "KML";
  if (shortName == "ESRI Shapefile") return "Shapefile";
  // A long name with a parenthesis is passed over for the short one, so "Comma Separated Value
  // (.csv)" is shown as "CSV".
  const char* longName = driver->GetMetadataItem(GDAL_DMD_LONGNAME);
  if (!longName || !*longName || std::string_view(longName).find('(') != std::string_view::npos) return shortName;
  return longName;
}

std::string FieldList(OGRFeatureDefn* defn) {
  std::vector<std::string> names;
  for (int i = 0; i < defn->GetFieldCount(); ++i) names.push_back(defn->GetFieldDefn(i)->GetNameRef());
  return names.empty() ? "it has no fields" : "its fields: " + Joined(names);
}

// The types WholeNumber and the elevation code can turn into a number. Dates, lists and binary
// fields are refused here, which lets WholeNumber treat its default case as text.
bool NumberOrText(OGRFieldType type) {
  return type == OFTInteger || type == OFTInteger64 || type == OFTReal || type == OFTString;
}

// `ordinal` counts from 1 and includes skipped features, so it matches the position in the layer
// as read, after any filter.
std::string FeatureName(const OGRFeature& feature, uint64_t ordinal) {
  if (feature.GetFID() != OGRNullFID) return "feature " + std::to_string(feature.GetFID());
  return "feature #" + std::to_string(ordinal) + " (in the order read)";
}

// The range test is written as a negated "inside", so NaN fails it too, and it comes before the
// cast, which is undefined for values that do not fit. 12.0 gives 12, while 12.5 and 3e9 give
// nothing.
std::optional<int32_t> WholeOf(double value) {
  if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) ||
      value != std::floor(value))
    return std::nullopt;
  return static_cast<int32_t>(value);
}

// An unset or null field gives nothing rather than 0, which would pass for a real point number.
// Text is parsed and then held to the same rule as a real value by WholeOf.
std::optional<int32_t> WholeNumber(const OGRFeature& feature, int field, OGRFieldType type) {
  if (!feature.IsFieldSetAndNotNull(field)) return std::nullopt;
  switch (type) {
    case OFTInteger:
      return feature.GetFieldAsInteger(field);
    case OFTInteger64: {
      const GIntBig value = feature.GetFieldAsInteger64(field);
      if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
      return static_cast<int32_t>(value);
    }
    case OFTReal:
      return WholeOf(feature.GetFieldAsDouble(field));
    default: {
      const std::optional<double> value = ParseDecimal(Trimmed(feature.GetFieldAsString(field)));
      return value ? WholeOf(*value) : std::nullopt;
    }
  }
}

// Room for the points of `count` features, but no more than the file can
// hold (a count is what the file says, not what it has).
size_t RoomFor(GIntBig count, const std::string& path) {
  // A negative count means the driver does not know it, and nothing is reserved. A regular file
  // allows one feature for each 16 bytes: 1,600 bytes cap the room at 100 even if the header
  // claims a million. Anything else, such as a directory, is capped at 1,048,576. This is only a
  // reservation, and the vector still grows past it when needed.
  if (count <= 0) return 0;
  uint64_t cap = 1 << 20;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) cap = static_cast<uint64_t>(info.st_size) / 16;
  cap = std::min<uint64_t>(cap, static_cast<uint64_t>(std::numeric_limits<int32_t>::max() - 2));
  return static_cast<size_t>(std::min(static_cast<uint64_t>(count), cap));
}

}  // namespace

// Looks at the layer definitions alone and reads no feature, so a layer with a geometry column but
// no features still counts. The open is quiet because a "no" is an ordinary answer here.
bool OpensAsVector(const std::string& path) {
  GdalSession session;
  Dataset ds(OpenVector(path, false));
  if (!ds) return false;
  for (int i = 0; i < ds->GetLayerCount(); ++i)
    if (OGRLayer* layer = ds->GetLayer(i); layer && HasGeometry(layer)) return true;
  return false;
}

PointList ReadVectorPoints(const std::string& path, const VectorOptions& options, dtmgrid::Progress& reports) {
  GdalSession session;
  Dataset ds(OpenVector(path, true));
  if (!ds) {
    // The file's own signature or extension names the format in the message, so a damaged
    // Shapefile is reported as a Shapefile, followed by the reason from the session.
    const std::string kind = GisLayerKind(path);
    throw Failure("cannot open " + path + " as a " + (kind.empty() ? std::string("GIS vector") : kind) + " file" +
                  session.Reason());
  }
  const ChosenLayer chosen = ChooseLayer(*ds, options, "the " + FormatName(*ds) + " " + path);
  OGRLayer* layer = chosen.layer;
  const std::string layerName = layer->GetName();
  const std::string source = "layer " + layerName + " of the " + FormatName(*ds) + " " + path;
  if (!HasGeometry(layer))
    throw Failure(source + " has no geometries" +
                  (ds->GetLayerCount() > 1 ? "; give --layer with a layer that has them" : ""));
  // Refused before any feature is read when the layer declares its type. A layer of undeclared or
  // mixed type gets past this, and its lines are skipped one by one in the loop.
  if (DeclaredShape(layer) == Shape::kLines && !options.vertices)
    throw Failure(source + " holds lines or polygons, no points; give --vertices to take their vertices");

  OGRFeatureDefn* defn = layer->GetLayerDefn();
  // -1 stands for "take the z of the geometry"; an index of 0 or more names the attribute that
  // replaces it.
  int zAt = -1;
  OGRFieldType zType = OFTReal;
  std::string zName;
  if (!options.zField.empty()) {
    zAt = defn->GetFieldIndex(options.zField.c_str());
    if (zAt < 0) throw Failure(source + " has no field " + options.zField + "; " + FieldList(defn));
    zType = defn->GetFieldDefn(zAt)->GetType();
    // GetFieldIndex ignores case, so the messages and the report use the layer's own spelling from
    // here on.
    zName = defn->GetFieldDefn(zAt)->GetNameRef();
    if (!NumberOrText(zType))
      throw Failure("the field " + zName + " of " + source + " holds " +
                    OGRFieldDefn::GetFieldTypeName(zType) + " values, not numbers; give --z-field a numeric field");
  }
  int idAt = -1;
  OGRFieldType idType = OFTInteger;
  // The order of this list is the order of preference, not that of the layer's fields. A field of
  // an unusable type is passed over: with a date field "point" and an integer "id", "id" is taken.
  for (const char* name : {"point", "id", "pt", "point_id", "pointno"}) {
    const int at = defn->GetFieldIndex(name);
    if (at >= 0 && NumberOrText(defn->GetFieldDefn(at)->GetType())) {
      idAt = at;
      idType = defn->GetFieldDefn(at)->GetType();
      break;
    }
  }
  const bool dxf = ds->GetDriver() && std::string_view(ds->GetDriver()->GetDescription()) == "DXF";
  // -1 outside DXF, which switches off the label test in the loop, so an attribute called Text in
  // another format does not cost any points.
  const int textAt = dxf ? defn->GetFieldIndex("Text") : -1;
  // A field named code holds the point's code, as a table's code column does.
  const int codeAt = options.keepIdentities ? defn->GetFieldIndex("code") : -1;

  // Only the fields used are read, which spares GDAL turning every other
  // attribute into a value. A filter may name any field, so with one every
  // field is read.
  if (options.where.empty()) {
    std::vector<const char*> ignored;
    for (int i = 0; i < defn->GetFieldCount(); ++i)
      if (i != zAt && i != idAt && i != textAt && i != codeAt) ignored.push_back(defn->GetFieldDefn(i)->GetNameRef());
    ignored.push_back("OGR_STYLE");
    // OGR finds the end of the list by this null pointer.
    ignored.push_back(nullptr);
    layer->SetIgnoredFields(ignored.data());
  }

  // Failures from here on are the filter's or the reading's: GDAL gives a
  // reading failure as an early end of the layer.
  GdalSession reading;
  const std::string filtered = options.where.empty() ? "" : " with --where \"" + options.where + "\"";
  if (!options.where.empty() && layer->SetAttributeFilter(options.where.c_str()) != OGRERR_NONE)
    throw Failure("cannot filter " + source + filtered + reading.Reason());
  // FALSE asks for the count only if it is cheap, so it may be negative or an estimate. It serves
  // the reservation and the progress total alone; the loop does not rely on it.
  const GIntBig count = layer->GetFeatureCount(FALSE);

  PointList list;
  std::vector<PointRecord>& points = list.points;
  points.reserve(RoomFor(count, path));
  ProgressGate progress(reports, "Reading " + std::filesystem::path(path).filename().string(),
                        count > 0 ? static_cast<uint64_t>(count) : 0, 1 << 14);

  const bool zOfGeometry = zAt < 0;
  // Goes from true to false at most once, at the first feature that breaks the rule, so
  // `numbersWhy` keeps that first reason for the report.
  bool idsUsable = idAt >= 0;
  std::string numbersWhy = idAt >= 0 ? "" : "the layer has no field point, id, pt, point_id or pointno";
  bool notWhole = false;
  uint64_t read = 0;
  int64_t pointFeatures = 0, lineFeatures = 0, vertexCount = 0;
  int64_t skippedLines = 0, skippedEmpty = 0, skippedNoGeometry = 0, skippedLabels = 0;
  bool any3D = false;

  layer->ResetReading();
  for (const auto& feature : *layer) {
    ++read;
    progress.Step(read);
    const OGRGeometry* g = feature->GetGeometryRef();
    // A DXF text reads as a point with its text; a hatch also has a text
    // (its pattern's name) but is no point.
    if (textAt >= 0 && g && wkbFlatten(g->getGeometryType()) == wkbPoint && feature->IsFieldSetAndNotNull(textAt) &&
        *feature->GetFieldAsString(textAt)) {
      ++skippedLabels;
      continue;
    }
    if (!g) {
      ++skippedNoGeometry;
      continue;
    }
    if (g->IsEmpty()) {
      ++skippedEmpty;
      continue;
    }
    const bool pointsOnly = PointsOnly(g);
    if (!pointsOnly && !options.vertices) {
      ++skippedLines;
      continue;
    }

    // OGR gives 0 as the z of a 2D point, so a 2D geometry has to stop the reading or it would
    // enter the surface at elevation 0. `any3D` chooses the message: a 2D geometry met before any
    // 3D one means a layer without elevations, a later one means a mixed layer.
    double z = 0;
    if (zOfGeometry) {
      if (!g->Is3D()) {
        if (!any3D)
          throw Failure(source + " has no elevations: its geometries are 2D; give --z-field with the attribute "
                                 "that holds them");
        throw Failure(source + ": " + FeatureName(*feature, read) +
                      " has a 2D geometry among 3D ones; give --z-field with the attribute that holds the elevations");
      }
      any3D = true;
    } else {
      // Null marks a field with no value, kept apart from a value that is no number so that each
      // gets its own message.
      const char* shown = feature->IsFieldSetAndNotNull(zAt) ? feature->GetFieldAsString(zAt) : nullptr;
      std::optional<double> value;
      if (shown) {
        if (zType == OFTString)
          value = ParseDecimal(Trimmed(shown));
        else
          value = feature->GetFieldAsDouble(zAt);
      }
      if (!shown)
        throw Failure(source + ": " + FeatureName(*feature, read) + " has no value in the field " + zName);
      if (!value || !std::isfinite(*value))
        throw Failure(source + ": " + FeatureName(*feature, read) + " has \"" + shown + "\" in the field " + zName +
                      ", not an elevation");
      z = *value;
    }

    // An index rather than a pointer, because appending may move the vector's storage. The points
    // from `begin` on are those of this feature.
    const size_t begin = points.size();
    if (wkbFlatten(g->getGeometryType()) == wkbPoint) {
      const OGRPoint* p = g->toPoint();
      points.push_back({0, p->getX(), p->getY(), zOfGeometry ? p->getZ() : z, 0, 0});
    } else {
      VertexTaker(points, zOfGeometry, z).Take(g);
    }
    const size_t added = points.size() - begin;
    // A geometry can pass IsEmpty and still yield no point; it is counted with the empty ones so
    // that the report accounts for it.
    if (added == 0) {
      ++skippedEmpty;
      continue;
    }
    if (options.keepIdentities) {
      // Created at the first feature that gives points, so without `keepIdentities` it stays null.
      if (!list.identities) {
        list.identities = std::make_shared<PointIdentities>();
        list.identities->placeName = "fid";
      }
      auto text = [&](int at) {
        return at >= 0 && feature->IsFieldSetAndNotNull(at) ? std::string(feature->GetFieldAsString(at)) : std::string();
      };
      const uint64_t fid = feature->GetFID() != OGRNullFID ? static_cast<uint64_t>(feature->GetFID()) : read;
      PointIdentities& who = *list.identities;
      // These three lists run parallel to `points`: each gets `added` copies, so entry i describes
      // points[i]. A line of five vertices adds its feature id five times.
      who.place.insert(who.place.end(), added, fid);
      who.names.insert(who.names.end(), added, text(idAt));
      who.codes.insert(who.codes.end(), added, text(codeAt));
    }
    CheckPointCount(points.size(), path);
    // Checks only the points just added, while the feature that gave them can still be named.
    for (size_t i = begin; i < points.size(); ++i)
      if (!std::isfinite(points[i].X) || !std::isfinite(points[i].Y) || !std::isfinite(points[i].Z))
        throw Failure(source + ": " + FeatureName(*feature, read) + " has a coordinate that is not a finite number");
    if (pointsOnly) {
      ++pointFeatures;
    } else {
      ++lineFeatures;
      vertexCount += static_cast<int64_t>(added);
    }

    if (idsUsable) {
      const std::string field = defn->GetFieldDefn(idAt)->GetNameRef();
      // The rule is one point for each feature, so a multipoint with a single member still keeps
      // its number.
      if (added != 1) {
        idsUsable = false;
        numbersWhy = pointsOnly ? FeatureName(*feature, read) + " gives several points, which share its " + field
                                : "the vertices of a line share its " + field;
      } else if (const std::optional<int32_t> id = WholeNumber(*feature, idAt, idType)) {
        points.back().Id = *id;
      } else {
        idsUsable = false;
        notWhole = true;
        const char* value = feature->IsFieldSetAndNotNull(idAt) ? feature->GetFieldAsString(idAt) : nullptr;
        numbersWhy = "the field " + field + " is not a whole number in 32 bits at " + FeatureName(*feature, read) +
                     (value ? std::string(" (\"") + value + "\")" : std::string(" (no value)"));
      }
    }
  }
  // Must come before the test for no points, or a file that breaks at its first feature would be
  // reported as holding none.
  if (reading.Failed()) throw Failure("cannot read " + source + filtered + reading.Reason());
  progress.Finish();

  if (points.empty()) {
    if (read == 0)
      throw Failure(options.where.empty() ? source + " holds no features"
                                          : "no feature of " + source + " matches --where \"" + options.where + "\"");
    if (skippedLines > 0)
      throw Failure(source + " holds lines or polygons but no points (" + Count(skippedLines, "feature", "features") +
                    "); give --vertices to take their vertices");
    throw Failure(source + " gives no points: its " + Count(static_cast<int64_t>(read), "feature has", "features have") +
                  " no geometry, an empty one or a DXF text");
  }

  // Replaces the numbers already taken from the field as well. If the 900th feature has a bad
  // number, the 899 before it are renumbered too, so field numbers and running numbers do not mix
  // in one list.
  if (!idsUsable) {
    for (size_t i = 0; i < points.size(); ++i) points[i].Id = static_cast<int32_t>(i + 1);
  }
  // Set only when a field was there but a value in it was unusable, not when the field is missing
  // or its number is shared by several points.
  list.renumbered = notWhole;
  list.crsWkt = CrsWktOf(layer->GetSpatialRef());
  const char* content = lineFeatures == 0 ? "points" : pointFeatures == 0 ? "vertices" : "points and vertices";
  list.kind = FormatName(*ds) + " layer " + layerName + " (" + content + ")";

  list.report.push_back("layer: " + layerName + " (" + chosen.why + ")");
  list.report.push_back("features read: " + std::to_string(read) +
                        (options.where.empty() ? "" : " matching --where \"" + options.where + "\""));
  if (lineFeatures > 0)
    list.report.push_back("vertices: " + std::to_string(vertexCount) + " of " +
                          Count(lineFeatures, "line or polygon", "lines and polygons"));
  std::vector<std::string> skipped;
  if (skippedLines > 0)
    skipped.push_back(Count(skippedLines, "line or polygon", "lines or polygons") +
                      " (give --vertices to take their vertices)");
  if (skippedEmpty > 0) skipped.push_back(Count(skippedEmpty, "empty geometry", "empty geometries"));
  if (skippedNoGeometry > 0) skipped.push_back(Count(skippedNoGeometry, "feature", "features") + " without geometry");
  if (skippedLabels > 0) skipped.push_back(Count(skippedLabels, "DXF text", "DXF texts"));
  if (!skipped.empty()) list.report.push_back("skipped: " + Joined(skipped));
  // Counts features, not points: a skipped line of 200 vertices adds 1.
  list.skippedByFilter = skippedLines + skippedEmpty + skippedNoGeometry + skippedLabels;
  list.report.push_back(zOfGeometry ? "elevation: the z of the geometries"
                                    : "elevation: field " + zName);
  list.report.push_back(idsUsable ? "point numbers: field " + std::string(defn->GetFieldDefn(idAt)->GetNameRef())
                                  : "point numbers: running numbers 1 to " + std::to_string(points.size()) + " (" +
                                        numbersWhy + ")");
  return list;
}

}  // namespace dtm
