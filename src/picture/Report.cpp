/*
 * Body walks the blocks of a document in order and writes them as HTML, asking a callback for the
 * address of each picture, so both outputs share one text. ReportHtml answers with the PNG itself
 * as base64. ReportPdf answers with names under which it has already given the decoded images to a
 * QTextDocument, which is then printed to a PDF in memory. DrawLinesOnPicture stands apart from
 * these: it decodes a PNG, paints map lines on it through its world file and encodes it again.
 */
#include "picture/Report.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>
#include <sstream>

#include "base/Failure.h"

namespace dtm {

namespace {

// Each input byte is looked at once and the output is not read again, so the ampersand of an
// entity just written is not escaped a second time. The bytes of UTF-8 letters pass unchanged.
// Single quotes pass too, so an attribute holding this text must be in double quotes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The body of the document; `source(i)` names the i-th picture.
template <typename Source>
std::string Body(const ReportDocument& document, Source source, bool forPdf) {
  std::ostringstream out;
  out << "<h1>" << Escaped(document.title) << "</h1>\n";
  // Counts Picture blocks only, not all blocks, so that source(i) means the same picture as entry
  // i of Pictures().
  size_t picture = 0;
  for (size_t b = 0; b < document.blocks.size(); ++b) {
    const ReportBlock& block = document.blocks[b];
    switch (block.kind) {
      case ReportBlock::Kind::Heading: {
        // On paper a picture starts a page with its heading, which is never
        // left alone at the foot of the page before.
        const bool newPage = forPdf && b + 1 < document.blocks.size() &&
                             document.blocks[b + 1].kind == ReportBlock::Kind::Picture;
        out << (newPage ? "<h2 style=\"page-break-before: always\">" : "<h2>") << Escaped(block.text) << "</h2>\n";
        break;
      }
      case ReportBlock::Kind::Paragraph: out << "<p>" << Escaped(block.text) << "</p>\n"; break;
      case ReportBlock::Kind::Preformatted: out << "<pre>" << Escaped(block.text) << "</pre>\n"; break;
      case ReportBlock::Kind::Table: {
        // The PDF's style sheet sets no table borders, so they come from attributes here; in the
        // HTML file kStyle draws them.
        out << "<table" << (forPdf ? " border=\"1\" cellspacing=\"0\" cellpadding=\"3\"" : "") << ">\n";
        for (size_t r = 0; r < block.rows.size(); ++r) {
          out << "<tr>";
          for (const std::string& cell : block.rows[r])
            out << (r == 0 ? "<th>" : "<td>") << Escaped(cell) << (r == 0 ? "</th>" : "</td>");
          out << "</tr>\n";
        }
        out << "</table>\n";
        break;
      }
      case ReportBlock::Kind::Picture:
        // The width of 600 keeps a picture inside the PDF's text area: A4 less two margins of 15
        // mm is 180 mm, about 680 pixels at 96 dpi.
        out << "<div class=\"figure\"><img src=\"" << source(picture++) << "\"" << (forPdf ? " width=\"600\"" : "")
            << " alt=\"" << Escaped(block.text) << "\"><p class=\"caption\">" << Escaped(block.text) << "</p></div>\n";
        break;
    }
  }
  return out.str();
}

const char* kStyle =
    "body{font-family:sans-serif;max-width:66em;margin:2em auto;padding:0 1.5em;color:#222;line-height:1.4}"
    "h1{border-bottom:2px solid #444;padding-bottom:.2em}h2{margin-top:1.6em;border-bottom:1px solid #bbb}"
    "pre{background:#f5f5f5;padding:.6em;font-size:90%;overflow-x:auto}"
    "table{border-collapse:collapse;font-size:90%}th,td{border:1px solid #bbb;padding:.2em .6em;text-align:right}"
    "th{background:#eee}img{max-width:100%}.caption{font-style:italic;color:#555}";

// The pointers lead into document.blocks, so the document must outlive them unchanged.
std::vector<const ReportBlock*> Pictures(const ReportDocument& document) {
  std::vector<const ReportBlock*> pictures;
  for (const ReportBlock& block : document.blocks)
    if (block.kind == ReportBlock::Kind::Picture) pictures.push_back(&block);
  return pictures;
}

}  // namespace

std::string ReportHtml(const ReportDocument& document) {
  const std::vector<const ReportBlock*> pictures = Pictures(document);
  const std::string body = Body(
      document,
      [&](size_t i) {
        // Base64 has no quote or ampersand, so the address needs no escaping, but it is a third
        // longer than the PNG: 3 bytes become 4 characters.
        const QByteArray bytes(pictures[i]->png.data(), static_cast<qsizetype>(pictures[i]->png.size()));
        return "data:image/png;base64," + bytes.toBase64().toStdString();
      },
      false);
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escaped(document.title) +
         "</title><style>" + kStyle + "</style></head><body>\n" + body + "</body></html>\n";
}

std::string ReportPdf(const ReportDocument& document) {
  const std::vector<const ReportBlock*> pictures = Pictures(document);
  QTextDocument text;
  for (size_t i = 0; i < pictures.size(); ++i) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(pictures[i]->png.data()),
                       static_cast<int>(pictures[i]->png.size()), "PNG");
    // The name must match the one the callback gives Body below, and the image must be added
    // before setHtml so that the layout finds it.
    text.addResource(QTextDocument::ImageResource, QUrl(QString("picture%1.png").arg(i)), image);
  }
  // Set before setHtml, because a default style sheet acts only on HTML set after it.
  text.setDefaultStyleSheet("h1{font-size:18pt} h2{font-size:13pt} pre{font-size:7pt} th{background:#eeeeee}"
                            " td,th{font-size:8pt} .caption{font-style:italic}");
  text.setHtml(QString::fromStdString(
      Body(document, [](size_t i) { return "picture" + std::to_string(i) + ".png"; }, true)));
  QByteArray bytes;
  {
    // The inner block ends the writer, then its buffer, before bytes is checked and returned, so
    // the PDF is finished by then.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(96);
    writer.setTitle(QString::fromStdString(document.title));
    writer.setCreator("dtmgrid");
    // With a page size set, the document is already paginated and print keeps these pages;
    // otherwise it would lay out a copy with margins and page numbers of its own.
    text.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
    text.print(&writer);
  }
  if (bytes.isEmpty()) throw Failure("the PDF of the report could not be made");
  return bytes.toStdString();
}

std::string DrawLinesOnPicture(const std::string& png, const std::string& worldFile, const std::string& geojson) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"))
    throw Failure("the relief picture could not be read back");
  std::istringstream world(worldFile);
  double a = 0, d = 0, b = 0, e = 0, c = 0, f = 0;
  // The order is that of a world file: x pixel size, two rotation terms, y pixel size, then the
  // centre of the first pixel. The rotation terms d and b are read only to reach the values after
  // them. Both pixel sizes are divisors below, so 0 is refused.
  if (!(world >> a >> d >> b >> e >> c >> f) || a == 0 || e == 0)
    throw Failure("the relief picture's world file could not be read");
  const QJsonDocument json = QJsonDocument::fromJson(QByteArray(geojson.data(), static_cast<qsizetype>(geojson.size())));
  // QPainter cannot paint on an indexed image, which a PNG may load as, and the pen's partial
  // opacity needs full colours to blend with.
  image = image.convertToFormat(QImage::Format_ARGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(60, 40, 20, 200), 1.0));
  // The world file names the centre of the top left pixel.
  auto at = [&](const QJsonArray& p) {
    // The half moves from pixel centres to QPainter's corner-based coordinates. With a = 2 and c =
    // 101, an easting of 105 gives 2.5, the middle of the third pixel. A negative e makes y grow
    // southwards.
    return QPointF((p.at(0).toDouble() - c) / a + 0.5, (p.at(1).toDouble() - f) / e + 0.5);
  };
  // An empty array draws nothing, and a line is not closed back to its first point.
  auto line = [&](const QJsonArray& points) {
    QPainterPath path;
    for (qsizetype i = 0; i < points.size(); ++i) {
      if (i == 0) path.moveTo(at(points.at(i).toArray()));
      else path.lineTo(at(points.at(i).toArray()));
    }
    painter.drawPath(path);
  };
  // Text that is not valid JSON, or has no features, gives an empty array here, so the picture
  // comes back without lines rather than as a failure. Geometries other than the two line types
  // are passed over.
  for (const QJsonValue feature : json.object().value("features").toArray()) {
    const QJsonObject geometry = feature.toObject().value("geometry").toObject();
    const QString type = geometry.value("type").toString();
    const QJsonArray coordinates = geometry.value("coordinates").toArray();
    if (type == "LineString") line(coordinates);
    else if (type == "MultiLineString")
      for (const QJsonValue part : coordinates) line(part.toArray());
  }
  // Painting must end before the image is saved.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace dtm
