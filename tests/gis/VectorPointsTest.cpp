// Survey points from GIS vector layers: files written through GDAL here
// (GeoPackage, Shapefile, GeoJSON, DXF, CSV with WKT, KML) read back as
// point lists, the refusals, the coordinate system, and which files count
// as vector files at all.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gis/Crs.h"
#include "gis/VectorPoints.h"
#include "base/Failure.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm {
// GoogleTest finds this printer through the argument's namespace, so it has to stand in dtm beside
// PointRecord and not in dtm::testing. It prints four members only; the two that the expected
// lists below set to 0 do not show in a failure message.
static void PrintTo(const PointRecord& r, std::ostream* out) {
  *out << "{" << r.Id << ", " << r.X << ", " << r.Y << ", " << r.Z << "}";
}
}  // namespace dtm

namespace dtm::testing {
namespace {

// The position in LayerSpec::fields is the field's index, and the values of a feature are matched
// to it by that position.
struct FieldSpec {
  std::string name;
  OGRFieldType type;
};

// One feature to write. Values go to fields by index, so a list shorter than the layer's fields
// leaves the remaining ones unset, and an empty list suits a layer without fields.
struct FeatureSpec {
  std::string wkt;                                // empty: no geometry
  std::vector<std::optional<std::string>> values;  // one per field; nullopt: null
  std::string style = {};                         // OGR style string, for DXF texts
};

// One layer to write. The type is what the layer declares, not what its features hold: wkbUnknown
// lets points, lines and features without geometry stand in one layer.
struct LayerSpec {
  std::string name;
  OGRwkbGeometryType type;
  std::vector<FieldSpec> fields;
  std::vector<FeatureSpec> features;
  // 0 writes the layer without any coordinate system.
  int epsg = 0;
};

// Writes the layers with GDAL's own driver, as another program would.
void WriteVector(const std::string& path, const char* driverName, const std::vector<LayerSpec>& layers,
                 std::vector<const char*> layerOptions = {}) {
  // The drivers must be registered before one can be looked up by name; calling this again for the
  // next file does no harm.
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
  // ASSERT_NE returns from this function only, which is why it returns void. The caller still
  // hands back the path, and the test goes on to read whatever is there.
  ASSERT_NE(driver, nullptr) << driverName;
  // No columns, rows or bands and no pixel type: this is how GDAL is asked for a dataset of vector
  // layers.
  GDALDataset* ds = driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr) << path;
  // GDAL's option lists end with a null pointer. It is added once, ahead of the loop, because all
  // layers share the list; without options it alone makes an empty list.
  layerOptions.push_back(nullptr);
  for (const LayerSpec& spec : layers) {
    OGRSpatialReference srs;
    if (spec.epsg) {
      srs.importFromEPSG(spec.epsg);
      // EPSG:2193 defines northing before easting and EPSG:4326 latitude before longitude. The WKT
      // here gives x first, so without this order the coordinates would be taken as swapped for
      // the system.
      srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    OGRLayer* layer = ds->CreateLayer(spec.name.c_str(), spec.epsg ? &srs : nullptr, spec.type,
                                      const_cast<char**>(layerOptions.data()));
    ASSERT_NE(layer, nullptr) << spec.name;
    for (const FieldSpec& field : spec.fields) {
      // All fields are created before the first feature, as each feature is laid out by the
      // layer's definition at the time it is made.
      OGRFieldDefn defn(field.name.c_str(), field.type);
      ASSERT_EQ(OGRERR_NONE, layer->CreateField(&defn)) << field.name;
    }
    for (const FeatureSpec& f : spec.features) {
      OGRFeature feature(layer->GetLayerDefn());
      if (!f.wkt.empty()) {
        // createFromWkt allocates the geometry, and SetGeometryDirectly passes it to the feature,
        // which then frees it. Deleting it here as well would free it twice.
        OGRGeometry* geometry = nullptr;
        ASSERT_EQ(OGRERR_NONE, OGRGeometryFactory::createFromWkt(f.wkt.c_str(), nullptr, &geometry)) << f.wkt;
        feature.SetGeometryDirectly(geometry);
      }
      for (size_t i = 0; i < f.values.size(); ++i) {
        // The values are text and GDAL converts them to the field's type: "101" becomes the
        // integer 101 in an OFTInteger field, "98.5" the number 98.5 in an OFTReal field. Null is
        // written explicitly, so that it is not mistaken for an empty text.
        if (f.values[i])
          feature.SetField(static_cast<int>(i), f.values[i]->c_str());
        else
          feature.SetFieldNull(static_cast<int>(i));
      }
      if (!f.style.empty()) feature.SetStyleString(f.style.c_str());
      ASSERT_EQ(OGRERR_NONE, layer->CreateFeature(&feature)) << f.wkt;
    }
  }
  // Drivers may hold back features, indexes and headers until the dataset is closed, so the file
  // can be read reliably only after this.
  GDALClose(ds);
}

// A site in New Zealand Transverse Mercator: contour lines first, then
// surveyed spots, spots with text names and an elevation attribute, a
// boundary polygon, spots surveyed in groups.
std::string WriteSite(const TempDir& dir) {
  // The tests depend on the order and number of these layers. The contours come first, so a search
  // for points has to pass over them to reach spots, while a search with vertices stops at them. A
  // layer added or removed changes the "first of 7 layers" in the expected reports, and a renamed
  // one the list of layers in a refusal.
  const std::string path = dir.File("site.gpkg");
  // Some features are there for one edge case each: the second contour ends where it began, A2 has
  // a null elevation, the polygon has a hole, the first multipoint gives two points under one id,
  // and the compound curve repeats (1 0 2) where its parts meet.
  WriteVector(path, "GPKG",
              {{"contours",
                wkbLineString,
                {{"elevation", OFTReal}},
                {{"LINESTRING (0 0,10 0,10 10)", {"100"}}, {"LINESTRING (0 0,5 5,0 10,0 0)", {"105.5"}}},
                2193},
               {"spots",
                wkbPoint25D,
                {{"id", OFTInteger}, {"code", OFTString}},
                {{"POINT Z (1750000.125 5420000.5 101.25)", {"11", "SPOT"}},
                 {"POINT Z (1750010.5 5420003.75 102.5)", {"12", "TREE"}},
                 {"POINT Z (1750020.25 5420007 103.75)", {"13", "SPOT"}}},
                2193},
               {"levels",
                wkbPoint,
                {{"Point", OFTString}, {"rl", OFTReal}},
                {{"POINT (1750030 5420010)", {"A1", "98.5"}},
                 {"POINT (1750040 5420020)", {"A2", std::nullopt}},
                 {"POINT (1750050 5420030)", {"A3", "99.75"}}},
                2193},
               {"boundary",
                wkbPolygon25D,
                {},
                {{"POLYGON Z ((0 0 1,4 0 2,4 3 3,0 0 1),(1 1 5,2 1 5,1 2 5,1 1 5))", {}}},
                2193},
               {"groups",
                wkbMultiPoint25D,
                {{"id", OFTInteger}},
                {{"MULTIPOINT Z ((1 2 3),(4 5 6))", {"7"}}, {"MULTIPOINT Z ((7 8 9))", {"8"}}},
                2193},
               {"empty", wkbPoint25D, {{"id", OFTInteger}}, {}, 2193},
               {"curves",
                wkbCompoundCurveZ,
                {},
                {{"COMPOUNDCURVE Z ((0 0 1,1 0 2),CIRCULARSTRING Z (1 0 2,2 1 3,3 0 4))", {}}},
                2193}});
  return path;
}

std::string WriteShapefile(const TempDir& dir) {
  // The points are 2D, so their elevations can come only from ELEV, and reading the file without
  // naming that field is refused. The layer takes its name from the file, and -1.5 shows that an
  // elevation below zero is kept.
  const std::string path = dir.File("spots.shp");
  WriteVector(path, "ESRI Shapefile",
              {{"spots",
                wkbPoint,
                {{"ID", OFTInteger}, {"ELEV", OFTReal}},
                {{"POINT (500.5 600.25)", {"101", "12.5"}},
                 {"POINT (510.125 610)", {"102", "13.25"}},
                 {"POINT (520 620.5)", {"103", "-1.5"}}},
                2193}});
  return path;
}

// Points and a line in one layer, without a point number field; the
// points' names are in "name", which is no point number field.
std::string WriteGeoJson(const TempDir& dir) {
  // Four features: two points, a line of three vertices and one without geometry. Points alone
  // give 2 records and 2 skipped features; with vertices it is 2 + 3 = 5 records and 1 skipped.
  const std::string path = dir.File("mixed.geojson");
  WriteVector(path, "GeoJSON",
              {{"mixed",
                wkbUnknown,
                {{"name", OFTString}},
                {{"POINT Z (10.5 20.25 30.125)", {"a"}},
                 {"LINESTRING Z (0 0 1,1 0 2,1 1 3)", {"b"}},
                 {"POINT Z (11.5 21.25 31.125)", {"c"}},
                 {"", {"d"}}}}});
  return path;
}

// A layer that may hold anything but holds only a line.
std::string WriteLinesOnlyCsv(const TempDir& dir) {
  // GEOMETRY=AS_WKT makes the CSV driver write the geometries into a column; otherwise only the
  // attributes would be in the file. As the layer declares no geometry type, that it has no points
  // shows only once its features are read.
  const std::string path = dir.File("lines.csv");
  WriteVector(path, "CSV", {{"lines", wkbUnknown, {{"name", OFTString}}, {{"LINESTRING Z (0 0 1,1 0 2)", {"b"}}}}},
              {"GEOMETRY=AS_WKT"});
  return path;
}

// A drawing: a 3D point, a 3D polyline, and the point's number as a text.
std::string WriteDxf(const TempDir& dir) {
  // The third feature is a point at the very place of the first, but its LABEL style makes the
  // driver write a text. Were the text read as a point, 100.5, 200.25, 10.75 would turn up twice.
  const std::string path = dir.File("drawing.dxf");
  WriteVector(path, "DXF",
              {{"entities",
                wkbUnknown,
                {},
                {{"POINT Z (100.5 200.25 10.75)", {}},
                 {"LINESTRING Z (0 0 5,3 4 6,6 0 7)", {}},
                 {"POINT Z (100.5 200.25 10.75)", {}, "LABEL(f:\"Arial\",t:\"17\")"}}}});
  return path;
}

// The number " 22.0 " has blanks and a decimal point and still has to be read as 22. The field z
// differs from the z of the geometries: it is ignored unless named as the elevation field, and
// then "n/a" in the second feature is refused.
std::string WriteWktCsv(const TempDir& dir) {
  const std::string path = dir.File("wkt.csv");
  WriteVector(path, "CSV",
              {{"wkt",
                wkbUnknown,
                {{"pt", OFTString}, {"z", OFTString}},
                {{"POINT Z (1.5 2.5 3.5)", {"21", "40.5"}}, {"POINT Z (4.5 5.5 6.5)", {" 22.0 ", "n/a"}}}}},
              {"GEOMETRY=AS_WKT"});
  return path;
}

// 3000000000 is above 2147483647, the largest signed 32-bit integer. One such number is enough to
// give the whole layer running numbers, so the first point becomes 1 although its own number 7
// would fit.
std::string WriteWktCsvWithLargeNames(const TempDir& dir) {
  const std::string path = dir.File("large.csv");
  WriteVector(path, "CSV",
              {{"large",
                wkbUnknown,
                {{"pointno", OFTString}},
                {{"POINT Z (1.5 2.5 3.5)", {"7"}}, {"POINT Z (4.5 5.5 6.5)", {"3000000000"}}}}},
              {"GEOMETRY=AS_WKT"});
  return path;
}

// The point numbers have to come from the field point; the names P5 and P6 are no numbers.
// Coordinates are longitude, then latitude, as KML has them.
std::string WriteKml(const TempDir& dir) {
  const std::string path = dir.File("spots.kml");
  WriteVector(path, "LIBKML",
              {{"spots",
                wkbPoint25D,
                {{"Name", OFTString}, {"Description", OFTString}, {"point", OFTInteger}},
                {{"POINT Z (174.75 -41.25 15.5)", {"P5", "spot", "5"}},
                 {"POINT Z (174.5 -41.125 16.25)", {"P6", "spot", "6"}}},
                4326}});
  return path;
}

using Writer = std::function<std::string(const TempDir&)>;

// The defaults ask for nothing in particular: the reader picks the layer, no filter applies, z
// comes from the geometries and only points are taken. The braces fill VectorOptions by position,
// so the order must match its members.
VectorOptions Options(std::string layer = "", std::string where = "", std::string zField = "", bool vertices = false) {
  return {std::move(layer), std::move(where), std::move(zField), vertices};
}

// Runs each case through the real reader and compares the points exactly, in the order read. The
// coordinates are whole numbers or binary fractions such as .125 and .75, so they survive text and
// binary formats without rounding; a value like 0.1 would make the comparison less certain.
TEST(VectorPoints, EachFormatGivesItsPointsWithTheirNumbersAndElevations) {
  struct Case {
    std::string name;
    Writer write;
    VectorOptions options;
    std::vector<PointRecord> expected;
    std::string kind;
    // True in the cases where a number field exists but holds a value that is no usable number,
    // such as "A1" or 3000000000. It stays false where the layer has no such field, and also for
    // multipoints that repeat a valid id.
    bool renumbered = false;
    // Counts features that were read but gave no points, not those an attribute filter left out:
    // code = 'SPOT' drops the TREE feature and still expects 0.
    int64_t skipped = 0;
    std::vector<std::string> reported;  // parts of the report
  };
  // Vertex counts follow from dropping repeats. The contours have 3 and 4 vertices, the second
  // being closed, which gives 3 + 3 = 6. The polygon's two rings of 4 give 3 + 3 = 6. The curve's
  // line of 2 and arc of 3 share one vertex, which leaves 4; the arc gives its own three vertices
  // and no points computed along it.
  const std::vector<Case> cases = {
      {"the first point layer of several, numbered by its id field",
       WriteSite,
       Options(),
       {{11, 1750000.125, 5420000.5, 101.25, 0, 0},
        {12, 1750010.5, 5420003.75, 102.5, 0, 0},
        {13, 1750020.25, 5420007, 103.75, 0, 0}},
       "GeoPackage layer spots (points)",
       false,
       0,
       {"layer: spots (the first of 7 layers with points", "point numbers: field id",
        "elevation: the z of the geometries", "features read: 3"}},
      {"an attribute filter",
       WriteSite,
       Options("", "code = 'SPOT'"),
       {{11, 1750000.125, 5420000.5, 101.25, 0, 0}, {13, 1750020.25, 5420007, 103.75, 0, 0}},
       "GeoPackage layer spots (points)",
       false,
       0,
       {"features read: 2 matching --where \"code = 'SPOT'\""}},
      {"2D points with the elevation in a field, names that are no numbers",
       WriteSite,
       Options("levels", "rl IS NOT NULL", "RL"),
       {{1, 1750030, 5420010, 98.5, 0, 0}, {2, 1750050, 5420030, 99.75, 0, 0}},
       "GeoPackage layer levels (points)",
       true,
       0,
       {"elevation: field rl", "point numbers: running numbers 1 to 2", "(\"A1\")"}},
      {"contour lines' vertices with the elevation of their feature, the closing vertex once",
       WriteSite,
       Options("contours", "", "elevation", true),
       {{1, 0, 0, 100, 0, 0},
        {2, 10, 0, 100, 0, 0},
        {3, 10, 10, 100, 0, 0},
        {4, 0, 0, 105.5, 0, 0},
        {5, 5, 5, 105.5, 0, 0},
        {6, 0, 10, 105.5, 0, 0}},
       "GeoPackage layer contours (vertices)",
       false,
       0,
       {"vertices: 6 of 2 lines and polygons", "layer: contours (given by --layer)"}},
      {"with --vertices and no layer, the first layer with points or lines",
       WriteSite,
       Options("", "elevation > 101", "elevation", true),
       {{1, 0, 0, 105.5, 0, 0}, {2, 5, 5, 105.5, 0, 0}, {3, 0, 10, 105.5, 0, 0}},
       "GeoPackage layer contours (vertices)",
       false,
       0,
       {"layer: contours (the first of 7 layers with points or lines"}},
      {"a polygon's rings, each closing vertex once, z from the geometry",
       WriteSite,
       Options("boundary", "", "", true),
       {{1, 0, 0, 1, 0, 0}, {2, 4, 0, 2, 0, 0}, {3, 4, 3, 3, 0, 0}, {4, 1, 1, 5, 0, 0}, {5, 2, 1, 5, 0, 0},
        {6, 1, 2, 5, 0, 0}},
       "GeoPackage layer boundary (vertices)",
       false,
       0,
       {}},
      {"a compound curve's parts share the vertex where they meet",
       WriteSite,
       Options("curves", "", "", true),
       {{1, 0, 0, 1, 0, 0}, {2, 1, 0, 2, 0, 0}, {3, 2, 1, 3, 0, 0}, {4, 3, 0, 4, 0, 0}},
       "GeoPackage layer curves (vertices)",
       false,
       0,
       {}},
      {"multipoints share their id, so the points get running numbers",
       WriteSite,
       Options("groups"),
       {{1, 1, 2, 3, 0, 0}, {2, 4, 5, 6, 0, 0}, {3, 7, 8, 9, 0, 0}},
       "GeoPackage layer groups (points)",
       false,
       0,
       {"point numbers: running numbers 1 to 3 (feature 1 gives several points"}},
      {"a Shapefile's 2D points, the elevation field named in another case",
       WriteShapefile,
       Options("", "", "elev"),
       {{101, 500.5, 600.25, 12.5, 0, 0}, {102, 510.125, 610, 13.25, 0, 0}, {103, 520, 620.5, -1.5, 0, 0}},
       "Shapefile layer spots (points)",
       false,
       0,
       {"layer: spots (the only layer)", "point numbers: field ID", "elevation: field ELEV"}},
      {"a mixed GeoJSON layer without --vertices: the points, the line and the empty feature skipped",
       WriteGeoJson,
       Options(),
       {{1, 10.5, 20.25, 30.125, 0, 0}, {2, 11.5, 21.25, 31.125, 0, 0}},
       "GeoJSON layer mixed (points)",
       false,
       2,
       {"skipped: 1 line or polygon (give --vertices to take their vertices), 1 feature without geometry",
        "point numbers: running numbers 1 to 2 (the layer has no field point"}},
      {"the same layer with --vertices: points and vertices in the order read",
       WriteGeoJson,
       Options("", "", "", true),
       {{1, 10.5, 20.25, 30.125, 0, 0},
        {2, 0, 0, 1, 0, 0},
        {3, 1, 0, 2, 0, 0},
        {4, 1, 1, 3, 0, 0},
        {5, 11.5, 21.25, 31.125, 0, 0}},
       "GeoJSON layer mixed (points and vertices)",
       false,
       1,
       {}},
      {"a DXF drawing's 3D point and polyline; its text is no point",
       WriteDxf,
       Options("", "", "", true),
       {{1, 100.5, 200.25, 10.75, 0, 0}, {2, 0, 0, 5, 0, 0}, {3, 3, 4, 6, 0, 0}, {4, 6, 0, 7, 0, 0}},
       "AutoCAD DXF layer entities (points and vertices)",
       false,
       1,
       {"skipped: 1 DXF text"}},
      {"a CSV with a WKT column and point names as text",
       WriteWktCsv,
       Options(),
       {{21, 1.5, 2.5, 3.5, 0, 0}, {22, 4.5, 5.5, 6.5, 0, 0}},
       "CSV layer wkt (points)",
       false,
       0,
       {"point numbers: field pt"}},
      {"a point name beyond 32 bits",
       WriteWktCsvWithLargeNames,
       Options(),
       {{1, 1.5, 2.5, 3.5, 0, 0}, {2, 4.5, 5.5, 6.5, 0, 0}},
       "CSV layer large (points)",
       true,
       0,
       {"(\"3000000000\")"}},
      {"KML placemarks with altitudes",
       WriteKml,
       Options(),
       {{5, 174.75, -41.25, 15.5, 0, 0}, {6, 174.5, -41.125, 16.25, 0, 0}},
       "KML layer spots (points)",
       false,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The writers use fixed file names, so a directory for each case keeps one case from finding
    // the file of another.
    TempDir dir;
    const std::string path = c.write(dir);
    ScriptedPlatform platform;
    PointList list;
    try {
      list = ReadVectorPoints(path, c.options, platform);
    } catch (const Failure& failure) {
      // A refusal fails this case only; the loop goes on, so that one run shows all cases that are
      // wrong.
      ADD_FAILURE() << failure.what();
      continue;
    }
    // The lines are joined, so an expected part is found whichever line it is on, and a failure
    // shows the whole report.
    std::string report;
    for (const std::string& line : list.report) report += line + "\n";
    EXPECT_EQ(list.points, c.expected) << report;
    EXPECT_EQ(list.kind, c.kind);
    EXPECT_EQ(list.renumbered, c.renumbered);
    EXPECT_EQ(list.skippedByFilter, c.skipped);
    EXPECT_EQ(list.skippedRows, 0);
    for (const std::string& part : c.reported) EXPECT_NE(report.find(part), std::string::npos) << part << " in\n" << report;
    // Progress has to be reported even for a layer of two points. The platform is new for each
    // case, so calls made by an earlier one do not count.
    EXPECT_GT(platform.progressCalls, 0);
  }
}

// Each case must throw a Failure whose text has all the listed parts. Some inputs are good up to a
// point: in levels the first elevation is 98.5 and the second is null, and the whole read is
// refused rather than giving one point.
TEST(VectorPoints, RefusesWhatGivesNoTrustworthyPoints) {
  struct Case {
    std::string name;
    Writer write;
    VectorOptions options;
    std::vector<std::string> message;  // parts of the failure's text
  };
  // Written as plain text without GDAL, since the case needs a file that no GDAL driver
  // recognizes.
  const auto coordinateFile = [](const TempDir& dir) {
    const std::string path = dir.File("survey.txt");
    WriteFile(path, "17,480123.456,4210234.567,152.37\n0,0,0,0\n");
    return path;
  };
  // Several cases differ from an accepted one by a single option. levels with the field rl is read
  // when the filter leaves out the null, and refused without that filter. Field names match in any
  // case, so "point" finds Point and fails on its value "A1", while "height" fails because there
  // is no such field.
  const std::vector<Case> cases = {
      {"2D points without an elevation field",
       WriteSite,
       Options("levels"),
       {"layer levels of ", "site.gpkg has no elevations: its geometries are 2D; give --z-field with the attribute that "
                            "holds them"}},
      {"an elevation field the layer lacks",
       WriteSite,
       Options("levels", "", "height"),
       {"has no field height; its fields: Point, rl"}},
      {"a null elevation", WriteSite, Options("levels", "", "rl"), {"feature 2 has no value in the field rl"}},
      {"an elevation that is a word", WriteSite, Options("levels", "", "point"), {"feature 1 has \"A1\" in the field Point, not an elevation"}},
      {"an elevation text that is no number", WriteWktCsv, Options("", "", "z"), {"has \"n/a\" in the field z"}},
      {"an unknown layer",
       WriteSite,
       Options("roads"),
       {"has no layer roads; its layers: contours, spots, levels, boundary, groups, ", "curves", "empty"}},
      {"a filter GDAL cannot parse", WriteSite, Options("spots", "code = = 1"), {"--where \"code = = 1\""}},
      {"a filter naming a field the layer lacks, found only when reading",
       WriteSite,
       Options("spots", "nosuch = 1"),
       {"layer spots of ", "--where \"nosuch = 1\"", "nosuch"}},
      {"a filter on a Shapefile naming a field it lacks",
       WriteShapefile,
       Options("", "nosuch = 1", "elev"),
       {"--where \"nosuch = 1\""}},
      {"lines without --vertices", WriteSite, Options("contours", "", "elevation"), {"give --vertices"}},
      {"a layer of any geometry that holds only lines, without --vertices",
       WriteLinesOnlyCsv,
       Options(),
       {"holds lines or polygons but no points (1 feature); give --vertices"}},
      {"nothing left by the filter", WriteSite, Options("", "code = 'NONE'"), {"no feature of layer spots of ", "matches --where \"code = 'NONE'\""}},
      {"a layer without features", WriteSite, Options("empty"), {"layer empty of ", "holds no features"}},
      {"a coordinate file", coordinateFile, Options(), {"cannot open ", "survey.txt as a GIS vector file: ", "not recognized"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.write(dir);
    ScriptedPlatform platform;
    try {
      ReadVectorPoints(path, c.options, platform);
      // This records a failure without throwing, so it does not end up in the handler below.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      // The parts are sought one by one because the path of the temporary directory stands between
      // them and changes from run to run.
      for (const std::string& part : c.message)
        EXPECT_NE(std::string(failure.what()).find(part), std::string::npos) << failure.what();
    }
  }
}

// The authority code is compared and not the WKT, because a Shapefile keeps its system in the ESRI
// form of WKT, whose text differs from that in a GeoPackage. The Shapefile needs its elevation
// field here too, or its 2D points would be refused first.
TEST(VectorPoints, TheLayersCoordinateSystemComesAlong) {
  TempDir dir;
  ScriptedPlatform platform;
  EXPECT_EQ(CrsAuthorityCode(ReadVectorPoints(WriteSite(dir), Options(), platform).crsWkt), "EPSG:2193");
  EXPECT_EQ(CrsAuthorityCode(ReadVectorPoints(WriteShapefile(dir), Options("", "", "elev"), platform).crsWkt),
            "EPSG:2193");
  // The drawing was written without a system, and that has to come back as an empty text, neither
  // guessed nor refused.
  EXPECT_EQ(ReadVectorPoints(WriteDxf(dir), Options(), platform).crsWkt, "");
}

TEST(VectorPoints, StopsWhenTheUserCancels) {
  TempDir dir;
  const std::string path = WriteSite(dir);
  ScriptedPlatform platform;
  // The same file and options give three points in the first test, so an exception here can come
  // only from the cancel. Cancelled is expected by its type, which lets a caller tell it from a
  // refusal.
  platform.cancelAfter = 0;
  EXPECT_THROW(ReadVectorPoints(path, Options(), platform), Cancelled);
}

// A file that GDAL can open is not enough. The tables open as CSV layers without geometries and
// the GeoTIFF opens as a raster, and all of these must give false, as must a missing file, without
// an exception.
TEST(VectorPoints, OnlyFilesWithGeometriesOpenAsVector) {
  TempDir dir;
  const auto text = [&](const char* name, const char* bytes) {
    WriteFile(dir.File(name), bytes);
    return dir.File(name);
  };
  const auto raster = [&] {
    const std::string path = dir.File("dtm.tif");
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 4, 3, 1, GDT_Float32,
                                                                                 nullptr);
    // ASSERT_NE cannot be used here: it returns without a value, and this lambda returns a path.
    EXPECT_NE(ds, nullptr);
    GDALClose(ds);
    return path;
  };
  // The files are written while this array is being filled, all into one directory, so each needs
  // a name of its own.
  const struct {
    std::string path;
    bool vector;
  } cases[] = {
      {text("survey.txt", "17,480123.456,4210234.567,152.37\n0,0,0,0\n"), false},
      {text("table.csv", "Point,East,North,Height\n17,480123.456,4210234.567,152.37\n"), false},
      {text("xy.csv", "x,y,z\n480123.456,4210234.567,152.37\n"), false},
      {raster(), false},
      {dir.File("missing.gpkg"), false},
      {WriteSite(dir), true},
      {WriteShapefile(dir), true},
      {WriteGeoJson(dir), true},
      {WriteDxf(dir), true},
      {WriteWktCsv(dir), true},
  };
  for (const auto& c : cases) EXPECT_EQ(OpensAsVector(c.path), c.vector) << c.path;
}

}  // namespace
}  // namespace dtm::testing
