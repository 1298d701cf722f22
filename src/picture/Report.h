#pragma once
// The report of a survey as one document a client can read: headings,
// paragraphs, the commands' own summaries as they print them, tables and
// pictures, written as one HTML file with its pictures inside (data: URIs,
// nothing fetched from elsewhere) or as a PDF of A4 pages.
#include <string>
#include <vector>

namespace dtm {

struct ReportBlock {
  enum class Kind { Heading, Paragraph, Preformatted, Table, Picture };
  Kind kind = Kind::Paragraph;
  std::string text;                           // the heading, paragraph, summary or picture caption
  std::vector<std::vector<std::string>> rows; // a table: the first row is the header
  std::string png;                            // a picture's bytes
};

struct ReportDocument {
  std::string title;
  std::vector<ReportBlock> blocks;
};

// The HTML text, every picture a data: URI.
std::string ReportHtml(const ReportDocument& document);
// The PDF bytes, through Qt's PDF writer; needs a QGuiApplication
// (PictureSession).
std::string ReportPdf(const ReportDocument& document);

// The picture `png` with the lines of the GeoJSON `geojson` drawn on it,
// placed by the picture's world file text `worldFile` (six lines).
std::string DrawLinesOnPicture(const std::string& png, const std::string& worldFile, const std::string& geojson);

}  // namespace dtm
