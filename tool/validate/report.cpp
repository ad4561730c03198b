/*
 * Turns case results into terminal lines and a JUnit document. Utf8Sequence is the decoder under
 * both escapes: Printable writes refused bytes as \xNN, while XmlText puts U+FFFD for them and
 * escapes markup. ReportLine adds a message as it stands, so it must have been through Printable
 * before; JUnitReport applies XmlText itself and pairs cases with results by index.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace mirelda::validate {
namespace {

// The length of the whole, shortest UTF-8 sequence of a scalar value at `i`, with its
// value in `point`; 0 where the byte there starts none.
size_t Utf8Sequence(const std::string &text, size_t i, uint32_t &point) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    point = c;
    return 1;
  }
  // The lead byte gives the length. 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could
  // only start overlong forms, so all of these give 0.
  const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // A lead above 0xF4 would pass U+10FFFF; the size test keeps the loop below from reading beyond
  // a sequence cut short.
  if (length == 0 || c > 0xF4 || i + length > text.size()) return 0;
  // Keeps the lead's value bits, to which each further byte adds six: E2 82 AC goes 0x2, 0x82,
  // 0x20AC.
  point = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3Fu);
  }
  // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, and ED A0 80 to 0xD800.
  if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) return 0;
  if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) return 0;
  return length;
}

// A code point that moves a terminal's cursor, changes what it shows, or reorders the text
// around it: the C0 and C1 controls, DEL, line and paragraph separators, and the marks and
// embeddings of bidirectional text.
bool Steers(uint32_t point) {
  // Newline and tab fall under the first test, so text that went through Printable stays on one
  // line.
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x200E || point == 0x200F ||
         (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

// Text as XML 1.0 takes it: markup escaped, control characters (which XML cannot hold even
// escaped) and bytes that are not UTF-8 shown as U+FFFD.
std::string XmlText(const std::string &text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    size_t length = Utf8Sequence(text, i, point);
    if (length == 1) {
      switch (point) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Tab, newline and carriage return are the only characters below 0x20 that XML 1.0 allows.
        out += point < 0x20 && point != '\t' && point != '\n' && point != '\r' ? kReplacement
                                                                               : std::string(1, text[i]);
      }
    } else if (length == 0 || point == 0xFFFE || point == 0xFFFF) {
      out += kReplacement; // one a byte
      // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters. Stepping one byte leaves
      // their two continuation bytes to be refused in turn, so each gives three marks.
      length = 1;
    } else {
      out.append(text, i, length);
    }
    i += std::max<size_t>(length, 1);
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

} // namespace

std::string Printable(const std::string &text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    const size_t length = Utf8Sequence(text, i, point);
    if (length > 0 && !Steers(point)) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // A byte that starts no sequence is escaped alone, a steering sequence in full: U+202E becomes
    // \xe2\x80\xae.
    for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
    i += std::max<size_t>(length, 1);
  }
  return out;
}

std::string ReportLine(const Case &c, const Result &result) {
  switch (result.kind) {
  case Result::Pass: return "PASS " + c.name;
  case Result::Fail: return "FAIL " + c.name + ": " + result.message;
  case Result::Crash: return "CRASH " + c.name + ": " + result.message;
  // The message is left out here, though the JUnit report carries it.
  case Result::Timeout: return "TIMEOUT " + c.name;
  case Result::NotJudged: return "ERROR " + c.name + ": " + result.message;
  }
  // Reached only by a value outside the enum.
  return "";
}

// Needs a result for each case, in the same order.
std::string JUnitReport(const std::vector<const Case *> &cases, const std::vector<Result> &results,
                        const std::string &modulePath, uint64_t seed, double seconds) {
  int failures = 0, errors = 0;
  for (const Result &result : results) {
    failures += result.kind == Result::Fail;
    // Validate returns before calling this when a case was not judged, so that kind is neither
    // counted here nor given a type below.
    errors += result.kind == Result::Crash || result.kind == Result::Timeout;
  }
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                             "\" time=\"" + Seconds(seconds) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"mirelda-host validate\"" + counts + ">\n";
  xml += "  <testsuite name=\"mirelda-host validate\"" + counts + " skipped=\"0\">\n";
  xml += "    <properties>\n";
  xml += "      <property name=\"module\" value=\"" + XmlText(modulePath) + "\"/>\n";
  xml += "      <property name=\"seed\" value=\"" + std::to_string(seed) + "\"/>\n";
  xml += "    </properties>\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = *cases[i];
    const Result &result = results[i];
    const std::string group = c.Group();
    // Drops the group and the one character after it: group "a" and name "a/b" leave "b". A name
    // no longer than its group is kept whole, as substr would throw on a start past the end.
    const std::string name = c.name.size() > group.size() ? c.name.substr(group.size() + 1) : c.name;
    xml += "    <testcase classname=\"" + XmlText(group) + "\" name=\"" + XmlText(name) + "\" time=\"" +
           Seconds(result.seconds) + "\"";
    if (result.kind == Result::Pass) {
      xml += "/>\n";
      continue;
    }
    const char *element = result.kind == Result::Fail ? "failure" : "error";
    const char *type = result.kind == Result::Fail    ? "FAIL"
                       : result.kind == Result::Crash ? "CRASH"
                                                      : "TIMEOUT";
    // Quotes are escaped too, so the same text serves as attribute and as element body.
    const std::string message = XmlText(result.message);
    xml += ">\n      <" + std::string(element) + " type=\"" + type + "\" message=\"" + message + "\">" +
           message + "</" + element + ">\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

} // namespace mirelda::validate
