/*
 * Turns a pinhole camera's picture size, intrinsics and lens distortion into text and back, in the
 * YAML and JSON layouts that OpenCV's FileStorage uses. Reading goes in two passes: a parser
 * builds a tree of Node values that still hold their text, then Interpret looks up the keys by
 * name, checks sizes and ranges and fills a CameraIntrinsics. BlockParser handles indented YAML
 * and passes bracketed values to FlowParser, which also parses JSON by itself. Writing picks the
 * format from the path's ending, checks the values, and formats numbers so that they read back
 * exactly. A failing function returns false with a message, which carries a line number where one
 * is known.
 */
#include "geometry/camera_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/file_handle.h"
#include "base/whole_file.h"

namespace {

// A camera file is a few hundred bytes; anything this large is not one.
constexpr long kMaxFileBytes = 1 << 20;
// Interpret and Valid share this limit, so a picture size that can be written can also be read
// back.
constexpr int kMaxPictureSide = 1 << 16;

// The parsed document: scalars keep their text, so numbers are judged when
// their meaning is known.
struct Node {
  // The kind decides which member holds the content: text for a scalar, items for a list, fields
  // for a map. The others stay empty.
  enum class Kind { kScalar, kList, kMap };
  Kind kind = Kind::kScalar;
  std::string text;
  // Kept because Number refuses quoted text: 640 is a number, "640" is a string.
  bool quoted = false;
  std::vector<Node> items;
  // A vector keeps the pairs in file order and does not reject a repeated key.
  std::vector<std::pair<std::string, Node>> fields;
  // The line where the value starts, counted from 1, for messages from the checks that run after
  // parsing.
  int line = 0;

  // A linear search, so the first of several equal keys wins. The pointer goes into this node's
  // own storage and holds only while the fields are unchanged.
  const Node* Field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

std::string AtLine(int line) {
  return "line " + std::to_string(line) + ": ";
}

std::string Trim(const std::string& s) {
  // The half-open range [a, b) shrinks from both ends and stops at a == b, so blank text gives an
  // empty string. The casts matter because isspace is undefined for negative char values.
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
    ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
    --b;
  return s.substr(a, b - a);
}

// JSON, and YAML's flow collections ("[ 1., 0. ]", "{ rows: 3 }"), which
// allow unquoted scalars and keys.
class FlowParser {
 public:
  // The text is held by reference and must outlive the parser. firstLine is the file line on which
  // the text begins, so that a fragment taken from a YAML file reports lines of the whole file.
  FlowParser(const std::string& text, int firstLine, bool yaml)
      : text_(text), line_(firstLine), yaml_(yaml) {}

  bool ParseDocument(Node* node, std::string* error) {
    if (!Value(node, error)) return false;
    SkipSpace();
    // Parsing one value is not enough: for "[1] x" the list succeeds, and the leftover x is
    // refused here.
    if (pos_ != text_.size()) return Fail("unexpected text after the end", error);
    return true;
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (yaml_ && c == '#') {
        // Stops on the newline without consuming it, so the next round of the outer loop counts
        // the line.
        while (pos_ < text_.size() && text_[pos_] != '\n')
          ++pos_;
        continue;
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        return;
      }
      ++pos_;
    }
  }

  bool Fail(const std::string& what, std::string* error) const {
    *error = AtLine(line_) + what;
    return false;
  }

  bool Value(Node* node, std::string* error) {
    // Map and List call back into Value, so this bounds the recursion and with it the stack. The
    // outermost value is level 1, and a 33rd level fails. An early failure leaves the counter
    // raised, which does not matter because the first error ends the parse.
    if (++depth_ > 32) return Fail("nested too deeply", error);
    SkipSpace();
    // A YAML tag such as !!opencv-matrix in front of a flow value.
    if (yaml_ && text_.compare(pos_, 2, "!!") == 0) {
      while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
      SkipSpace();
    }
    // Recorded after the spaces and a tag are skipped, so the line is that of the value itself
    // even when it starts below its key.
    node->line = line_;
    bool ok = false;
    if (pos_ >= text_.size()) {
      ok = Fail("the text ends where a value should be", error);
    } else if (text_[pos_] == '{') {
      ok = Map(node, error);
    } else if (text_[pos_] == '[') {
      ok = List(node, error);
    } else if (text_[pos_] == '"' || (yaml_ && text_[pos_] == '\'')) {
      node->quoted = true;
      ok = Quoted(&node->text, error);
    } else {
      ok = Bare(&node->text, error);
    }
    --depth_;
    return ok;
  }

  bool Map(Node* node, std::string* error) {
    node->kind = Node::Kind::kMap;
    ++pos_;
    SkipSpace();
    // An empty map has to be recognised before the loop, which expects a key straight away.
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      std::string key;
      if (pos_ < text_.size() && (text_[pos_] == '"' || (yaml_ && text_[pos_] == '\''))) {
        if (!Quoted(&key, error)) return false;
      } else if (!yaml_) {
        return Fail("expected a quoted key", error);
      } else {
        // An unquoted key runs to the first colon, with or without a space after it, so "{rows:3}"
        // gives the key rows. Stopping at a newline keeps a forgotten colon from swallowing the
        // following lines.
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ':' && text_[pos_] != '\n')
          ++pos_;
        key = Trim(text_.substr(start, pos_ - start));
        if (key.empty()) return Fail("expected a key", error);
      }
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':')
        return Fail("expected ':' after a key", error);
      ++pos_;
      Node value;
      if (!Value(&value, error)) return false;
      node->fields.emplace_back(std::move(key), std::move(value));
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'", error);
    }
  }

  bool List(Node* node, std::string* error) {
    node->kind = Node::Kind::kList;
    ++pos_;
    SkipSpace();
    // Only an empty list may close here. After a comma the loop demands another value, so "[1, ]"
    // fails in Bare with "expected a value".
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Node item;
      if (!Value(&item, error)) return false;
      node->items.push_back(std::move(item));
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'", error);
    }
  }

  bool Quoted(std::string* out, std::string* error) {
    // The opening character is remembered because only the same one closes the string; the other
    // kind of quote is ordinary text inside it.
    const char quote = text_[pos_++];
    while (pos_ < text_.size() && text_[pos_] != quote) {
      char c = text_[pos_++];
      if (c == '\n') return Fail("a string runs past the end of its line", error);
      // Backslashes are escapes in double quotes only. The escaped character is consumed here,
      // before the loop tests for the closing quote, so \" puts a quote into the string instead of
      // ending it.
      if (c == '\\' && quote == '"') {
        if (pos_ >= text_.size()) break;
        c = text_[pos_++];
        // The keys and values of a camera file are plain ASCII; other escapes
        // stand for themselves.
        if (c == 'n') c = '\n';
        if (c == 't') c = '\t';
      }
      *out += c;
    }
    if (pos_ >= text_.size()) return Fail("a string is not closed", error);
    ++pos_;
    return true;
  }

  bool Bare(std::string* out, std::string* error) {
    const size_t start = pos_;
    // A bare scalar ends at a comma, a closing bracket or a newline. Spaces inside it are kept,
    // and Trim removes those at the ends.
    while (pos_ < text_.size() && std::strchr(",]}\n", text_[pos_]) == nullptr &&
           !(yaml_ && text_[pos_] == '#'))
      ++pos_;
    *out = Trim(text_.substr(start, pos_ - start));
    if (out->empty()) return Fail("expected a value", error);
    // JSON's bare words are only checked for plausible characters, enough for -1.5e+3 or true.
    // Whether the text is a number is decided later by Number.
    if (!yaml_) {
      for (const char c : *out) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("+-.", c)) {
          return Fail("'" + *out + "' is not a JSON value", error);
        }
      }
    }
    return true;
  }

  const std::string& text_;
  size_t pos_ = 0;
  int line_;
  bool yaml_;
  int depth_ = 0;
};

// The block-style YAML that cv::FileStorage writes: "key: value" lines, a
// mapping's fields indented below its key, flow collections that may run
// over several lines, "- item" sequences.
class BlockParser {
 public:
  explicit BlockParser(const std::string& text) {
    size_t start = 0;
    int number = 0;
    // The test is <= so that text without a final newline still gives its last line. At the end of
    // the text, end is text.size() and start becomes one more, which ends the loop.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Skipped lines are counted too, so the numbers in messages match the file as an editor
      // shows it.
      ++number;
      // Files with CR LF line ends are read as if they had plain newlines.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string trimmed = Trim(line);
      const bool skip = trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '%' ||
                        trimmed == "---" || trimmed == "...";
      if (!skip) {
        Line l;
        l.number = number;
        // Only spaces count as indentation. The line is known not to be blank, so the search finds
        // a character and the result is a valid index for substr.
        l.indent = static_cast<int>(line.find_first_not_of(' '));
        l.text = line.substr(l.indent);
        lines_.push_back(l);
      }
      start = end + 1;
    }
  }

  bool ParseDocument(Node* root, std::string* error) {
    if (lines_.empty()) {
      *error = "the file holds no keys";
      return false;
    }
    if (lines_[0].indent != 0) {
      *error = AtLine(lines_[0].number) + "the first key is indented";
      return false;
    }
    if (!Block(0, root, error)) return false;
    // Block stops at a line whose indentation fits no open level. For "a: 1" followed by an
    // indented "b: 2", the map at indent 0 ends after a, and the second line is reported here.
    if (next_ < lines_.size()) {
      *error = AtLine(lines_[next_].number) + "unexpected indentation";
      return false;
    }
    return true;
  }

 private:
  struct Line {
    int number = 0, indent = 0;
    std::string text;
  };

  // Reads the sibling lines that share one indentation, from next_ on, and leaves next_ at the
  // first line that does not belong. The caller must make sure that next_ is a valid index, since
  // the first line is inspected at once to choose between list and map.
  bool Block(int indent, Node* node, std::string* error) {
    node->line = lines_[next_].number;
    if (lines_[next_].text.compare(0, 2, "- ") == 0 || lines_[next_].text == "-") {
      node->kind = Node::Kind::kList;
      while (next_ < lines_.size() && lines_[next_].indent == indent &&
             lines_[next_].text[0] == '-') {
        const Line& line = lines_[next_];
        Node item;
        // Scalar advances next_, which is what moves this loop on. The item is what follows the
        // dash: a scalar or a flow collection.
        if (!Scalar(Trim(line.text.substr(1)), line.number, &item, error)) return false;
        node->items.push_back(std::move(item));
      }
      return true;
    }
    node->kind = Node::Kind::kMap;
    while (next_ < lines_.size() && lines_[next_].indent == indent) {
      const Line line = lines_[next_];
      size_t colon = FindKeyColon(line.text);
      if (colon == std::string::npos) {
        *error = AtLine(line.number) + "expected 'key: value'";
        return false;
      }
      std::string key = Trim(line.text.substr(0, colon));
      // FindKeyColon ignores colons inside quotes, so a quoted key arrives whole and loses its
      // quotes here.
      if (key.size() >= 2 && (key[0] == '"' || key[0] == '\'') && key.back() == key[0]) {
        key = key.substr(1, key.size() - 2);
      }
      std::string rest = Trim(line.text.substr(colon + 1));
      // A type tag carries nothing that is used later. After "camera_matrix: !!opencv-matrix" the
      // rest becomes empty, so the indented lines below are read as the value.
      if (rest.compare(0, 2, "!!") == 0) {
        const size_t space = rest.find_first_of(" \t");
        rest = space == std::string::npos ? "" : Trim(rest.substr(space));
      }
      Node value;
      if (rest.empty() || rest[0] == '#') {
        ++next_;
        // The value must be indented deeper than its key. A line at the same or a smaller indent
        // belongs to a sibling or an outer map, so the key is reported as having no value.
        if (next_ >= lines_.size() || lines_[next_].indent <= indent) {
          *error = AtLine(line.number) + "'" + key + "' has no value";
          return false;
        }
        // The first line below the key sets the indentation of the whole nested block, whatever
        // its width.
        if (!Block(lines_[next_].indent, &value, error)) return false;
      } else if (!Scalar(rest, line.number, &value, error)) {
        return false;
      }
      node->fields.emplace_back(std::move(key), std::move(value));
    }
    return true;
  }

  // A value on a key's line: a flow collection (gathering the following
  // lines until its brackets close) or a scalar. Consumes its lines.
  bool Scalar(const std::string& rest, int number, Node* node, std::string* error) {
    // Advancing first means that the gathering loop below starts at the line after the key.
    ++next_;
    if (!rest.empty() && (rest[0] == '[' || rest[0] == '{')) {
      std::string flow = rest;
      while (!Balanced(flow) && next_ < lines_.size()) {
        // The newline between the parts has two uses: FlowParser counts lines by it, and a #
        // comment at the end of one line does not swallow the next.
        flow += '\n' + lines_[next_].text;
        ++next_;
      }
      // The gathered text is a local that lives until the parser has returned, as FlowParser's
      // reference requires. If the lines ran out before the brackets closed, the parser reports
      // it.
      FlowParser parser(flow, number, true);
      return parser.ParseDocument(node, error);
    }
    node->line = number;
    std::string text = rest;
    if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
      const size_t close = text.find(text[0], 1);
      if (close == std::string::npos) {
        *error = AtLine(number) + "a string is not closed";
        return false;
      }
      node->quoted = true;
      node->text = text.substr(1, close - 1);
      return true;
    }
    // A # starts a comment only after a space, so a#b stays whole.
    const size_t comment = text.find(" #");
    node->text = Trim(comment == std::string::npos ? text : text.substr(0, comment));
    return true;
  }

  // The colon that ends a key: the first one followed by a space or the
  // line's end, outside quotes.
  static size_t FindKeyColon(const std::string& text) {
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) {
        return i;
      }
    }
    return std::string::npos;
  }

  static bool Balanced(const std::string& text) {
    int depth = 0;
    char quote = 0;
    for (const char c : text) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    // Both bracket kinds share one count, and surplus closing brackets also end the gathering.
    // This only decides where to stop; FlowParser judges whether the brackets match.
    return depth <= 0;
  }

  std::vector<Line> lines_;
  size_t next_ = 0;
};

// A finite number, the whole of the scalar.
bool Number(const Node& node, const std::string& what, double* value, std::string* error) {
  const std::string prefix = AtLine(node.line) + what + ": ";
  if (node.kind != Node::Kind::kScalar || node.quoted) {
    *error = prefix + "not a number";
    return false;
  }
  const std::string& t = node.text;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older value would
  // otherwise be mistaken for one.
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  std::string lower;
  for (const char c : t)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // strtod accepts nan and inf in several spellings, so they are caught by their letters, in lower
  // case, to give a message of their own.
  if (lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos) {
    *error = prefix + "'" + t + "' is not a finite number";
    return false;
  }
  // For empty text the end pointer equals the end of the text, so emptiness needs its own test.
  // The pointer comparison refuses trailing characters, as in 12px.
  if (t.empty() || end != t.c_str() + t.size()) {
    *error = prefix + "'" + t + "' is not a number";
    return false;
  }
  if (!std::isfinite(v) || errno == ERANGE) {
    *error = prefix + "'" + t + "' is out of range";
    return false;
  }
  *value = v;
  return true;
}

bool WholeNumber(const Node& node, const std::string& what, int low, int high, int* value,
                 std::string* error) {
  double v = 0;
  if (!Number(node, what, &v, error)) return false;
  // The value is judged, not its spelling, so 3.0 passes as 3. Because the range is checked before
  // the cast, the conversion to int cannot overflow.
  if (v != std::floor(v) || v < low || v > high) {
    *error = AtLine(node.line) + what + ": '" + node.text + "' is not a whole number from " +
             std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  *value = static_cast<int>(v);
  return true;
}

// Reads a named matrix into data in the order of the file's list. On failure the outputs may be
// partly filled, so callers must not use them then.
bool Matrix(const Node& root, const std::string& name, int* rows, int* cols,
            std::vector<double>* data, std::string* error) {
  const Node* m = root.Field(name);
  if (m == nullptr) {
    *error = "'" + name + "' is missing";
    return false;
  }
  if (m->kind != Node::Kind::kMap) {
    *error = AtLine(m->line) + name + ": not an opencv-matrix (rows, cols, dt, data)";
    return false;
  }
  const Node* type = m->Field("type_id");
  // The type_id is optional: JSON files carry it as a field, while YAML files express it as a tag,
  // which the parser drops.
  if (type && type->text != "opencv-matrix") {
    *error = AtLine(type->line) + name + ": type_id '" + type->text + "' is not opencv-matrix";
    return false;
  }
  for (const char* key : {"rows", "cols", "dt", "data"}) {
    if (m->Field(key) == nullptr) {
      *error = AtLine(m->line) + name + ": '" + key + "' is missing";
      return false;
    }
  }
  // With both sides at most 64 the product is at most 4096, so the multiplication below cannot
  // overflow.
  if (!WholeNumber(*m->Field("rows"), name + " rows", 1, 64, rows, error) ||
      !WholeNumber(*m->Field("cols"), name + " cols", 1, 64, cols, error)) {
    return false;
  }
  const Node& dt = *m->Field("dt");
  // Both element types are accepted, and the numbers are read as double in either case.
  if (dt.kind != Node::Kind::kScalar || (dt.text != "d" && dt.text != "f")) {
    *error = AtLine(dt.line) + name + ": dt '" + dt.text + "' is not d or f";
    return false;
  }
  const Node& list = *m->Field("data");
  if (list.kind != Node::Kind::kList) {
    *error = AtLine(list.line) + name + ": data is not a list of numbers";
    return false;
  }
  if (static_cast<int>(list.items.size()) != *rows * *cols) {
    *error = AtLine(list.line) + name + ": data has " + std::to_string(list.items.size()) +
             " numbers, rows x cols is " + std::to_string(*rows * *cols);
    return false;
  }
  data->clear();
  for (size_t i = 0; i < list.items.size(); ++i) {
    double v = 0;
    if (!Number(list.items[i], name + " data[" + std::to_string(i) + "]", &v, error)) return false;
    data->push_back(v);
  }
  return true;
}

bool Interpret(const Node& root, CameraIntrinsics* camera, std::string* error) {
  if (root.kind != Node::Kind::kMap) {
    *error = "the file is not a mapping of keys to values";
    return false;
  }
  // Filled in place of the caller's camera and copied out at the very end, so a file that fails
  // any check leaves the caller's values alone.
  CameraIntrinsics c;
  for (const auto& [key, side] :
       {std::pair<const char*, int*>{"image_width", &c.width}, {"image_height", &c.height}}) {
    const Node* node = root.Field(key);
    if (node == nullptr) {
      *error = std::string("'") + key + "' is missing";
      return false;
    }
    if (!WholeNumber(*node, key, 1, kMaxPictureSide, side, error)) return false;
  }
  int rows = 0, cols = 0;
  std::vector<double> k;
  if (!Matrix(root, "camera_matrix", &rows, &cols, &k, error)) return false;
  if (rows != 3 || cols != 3) {
    *error = "camera_matrix is " + std::to_string(rows) + "x" + std::to_string(cols) + ", not 3x3";
    return false;
  }
  // Checked before the skew test, whose tolerance is a fraction of fx and needs it to be positive.
  if (!(k[0] > 0) || !(k[4] > 0)) {
    *error = "camera_matrix: the focal length must be positive (fx " + std::to_string(k[0]) +
             ", fy " + std::to_string(k[4]) + ")";
    return false;
  }
  // Skew and a projective last row are not part of the camera model.
  const double tiny = 1e-9 * k[0];
  // Skew may be a rounding error relative to fx: with fx = 1000, up to 0.000001 passes and is
  // dropped. The other fixed entries must match exactly.
  if (std::fabs(k[1]) > tiny || k[3] != 0 || k[6] != 0 || k[7] != 0 || k[8] != 1) {
    *error = "camera_matrix is not of the form [fx 0 cx; 0 fy cy; 0 0 1]";
    return false;
  }
  c.fx = k[0];
  c.cx = k[2];
  c.fy = k[4];
  c.cy = k[5];

  std::vector<double> d;
  if (!Matrix(root, "distortion_coefficients", &rows, &cols, &d, error)) return false;
  const int n = rows * cols;
  // Row and column vectors are equally good, since only the number of values matters. At least
  // four are guaranteed from here on, so d[0] to d[3] exist.
  if ((rows != 1 && cols != 1) || (n != 4 && n != 5 && n != 8 && n != 12 && n != 14)) {
    *error = "distortion_coefficients is " + std::to_string(rows) + "x" + std::to_string(cols) +
             ", not 1x5 or 5x1 (k1, k2, p1, p2, k3; or 1x4 without k3)";
    return false;
  }
  // Longer coefficient lists are accepted if the extra terms are zero, because then they describe
  // the same lens: an 8-term list passes when entries 5 to 7 are 0.
  for (int i = 5; i < n; ++i) {
    if (d[i] != 0) {
      *error =
          "distortion_coefficients: terms beyond k3 (the rational or thin-prism model) "
          "are not supported";
      return false;
    }
  }
  c.k1 = d[0];
  c.k2 = d[1];
  c.p1 = d[2];
  c.p2 = d[3];
  // A list of four has no k3, which then counts as zero.
  c.k3 = n > 4 ? d[4] : 0.0;
  // The error figure is optional. When the key is absent, rms keeps the value a new
  // CameraIntrinsics starts with.
  if (const Node* rms = root.Field("avg_reprojection_error")) {
    double v = 0;
    if (!Number(*rms, "avg_reprojection_error", &v, error)) return false;
    c.rms = v;
  }
  *camera = c;
  return true;
}

// The shortest text that reads back as the same double, always with a
// decimal point or exponent so that every reader takes it for a real.
std::string Real(double v) {
  char buffer[40];
  // Seventeen significant digits suffice for any finite double, and fewer are tried first: 0.1 is
  // done at 15, while 0.1 + 0.2 needs all 17 and gives 0.30000000000000004.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strtod(buffer, nullptr) == v) break;
  }
  std::string s = buffer;
  // 640 prints as "640" and becomes "640.0"; 1e+22 already has its exponent. The value must be
  // finite, as "inf" would also get the suffix.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string List(const std::vector<double>& values) {
  std::string s = "[ ";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ", ";
    s += Real(values[i]);
  }
  return s + " ]";
}

// The rms is not checked here because FormatCameraFile leaves out one that is not finite.
bool Valid(const CameraIntrinsics& c, std::string* error) {
  const double values[] = {c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.p1, c.p2, c.k3};
  for (const double v : values) {
    if (!std::isfinite(v)) {
      *error = "the camera has a value that is not a finite number";
      return false;
    }
  }
  // The comparisons are written so that the limits match those Interpret applies on reading.
  if (!(c.fx > 0) || !(c.fy > 0) || c.width < 1 || c.height < 1 || c.width > kMaxPictureSide ||
      c.height > kMaxPictureSide) {
    *error = "the camera needs a positive focal length and picture size";
    return false;
  }
  return true;
}

std::string Lower(const std::string& s) {
  std::string out;
  for (const char c : s)
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Only the ending counts, in upper or lower case. When it returns false, format is not set.
bool CameraFileFormatOf(const std::string& path, CameraFileFormat* format) {
  const std::string name = Lower(path);
  if (EndsWith(name, ".yml") || EndsWith(name, ".yaml")) {
    *format = CameraFileFormat::kYaml;
    return true;
  }
  if (EndsWith(name, ".json")) {
    *format = CameraFileFormat::kJson;
    return true;
  }
  return false;
}

std::string FormatCameraFile(const CameraIntrinsics& c, CameraFileFormat format) {
  // Row by row, in the order in which Interpret picks out k[0], k[2], k[4] and k[5].
  const std::vector<double> k = {c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1};
  const std::vector<double> d = {c.k1, c.k2, c.p1, c.p2, c.k3};
  const bool rms = std::isfinite(c.rms);
  std::string s;
  if (format == CameraFileFormat::kYaml) {
    // The fields are indented under a key that starts in column 0, which is what makes BlockParser
    // read them as the matrix's own map.
    const auto matrix = [&](const char* name, int rows, int cols, const std::vector<double>& v) {
      s += std::string(name) + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: " + List(v) + "\n";
    };
    s += "%YAML:1.0\n---\n";
    s += "image_width: " + std::to_string(c.width) + "\n";
    s += "image_height: " + std::to_string(c.height) + "\n";
    matrix("camera_matrix", 3, 3, k);
    matrix("distortion_coefficients", 1, 5, d);
    if (rms) s += "avg_reprojection_error: " + Real(c.rms) + "\n";
    return s;
  }
  const auto matrix = [&](const char* name, int rows, int cols, const std::vector<double>& v) {
    s += std::string("    \"") + name +
         "\": {\n        \"type_id\": \"opencv-matrix\",\n        \"rows\": " +
         std::to_string(rows) + ",\n        \"cols\": " + std::to_string(cols) +
         ",\n        \"dt\": \"d\",\n        \"data\": " + List(v) + "\n    }";
  };
  s += "{\n    \"image_width\": " + std::to_string(c.width) + ",\n";
  s += "    \"image_height\": " + std::to_string(c.height) + ",\n";
  matrix("camera_matrix", 3, 3, k);
  s += ",\n";
  matrix("distortion_coefficients", 1, 5, d);
  // The optional last entry brings its own comma, so the object has no trailing comma when it is
  // left out.
  if (rms) s += ",\n    \"avg_reprojection_error\": " + Real(c.rms);
  s += "\n}\n";
  return s;
}

bool ParseCameraFile(const std::string& text, CameraFileFormat format, CameraIntrinsics* camera,
                     std::string* error) {
  // The tree is shared ground: whichever parser fills it, the same Interpret applies the same
  // rules to both formats.
  Node root;
  if (format == CameraFileFormat::kYaml) {
    BlockParser parser(text);
    if (!parser.ParseDocument(&root, error)) return false;
  } else {
    FlowParser parser(text, 1, false);
    if (!parser.ParseDocument(&root, error)) return false;
  }
  return Interpret(root, camera, error);
}

bool ReadCameraFile(const std::string& path, CameraIntrinsics* camera, std::string* error) {
  CameraFileFormat format;
  if (!CameraFileFormatOf(path, &format)) {
    *error = path + ": a camera file's name ends in .yml, .yaml or .json";
    return false;
  }
  struct stat info {};
  // Checked before opening, since opening a named pipe for reading can block until a writer
  // appears. stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &info) != 0) {
    *error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  if (info.st_size > kMaxFileBytes) {
    *error = path + ": too large for a camera file";
    return false;
  }
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
    // The size from stat may be out of date by now. Checking again while reading keeps the text to
    // the limit plus at most one buffer.
    if (static_cast<long>(text.size()) > kMaxFileBytes) break;
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(file.get())) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string why;
  if (!ParseCameraFile(text, format, camera, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

bool WriteCameraFile(const std::string& path, const CameraIntrinsics& camera, std::string* error) {
  CameraFileFormat format;
  if (!CameraFileFormatOf(path, &format)) {
    *error = path + ": a camera file's name ends in .yml, .yaml or .json";
    return false;
  }
  std::string why;
  // Validation comes before WriteWholeFile is called, so a camera that fails it does not touch an
  // existing file at the path.
  if (!Valid(camera, &why)) {
    *error = path + ": not written: " + why;
    return false;
  }
  return WriteWholeFile(path, FormatCameraFile(camera, format), error);
}
