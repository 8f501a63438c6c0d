// The X file writer: text with ';' after each value and ',' between array
// elements, binary with the token forms of the format, and the compressed
// form built with zlib's raw deflate.
#include "x_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace xmodel {

Node Node::Object(std::string type, std::string name) {
  Node n;
  n.type = std::move(type);
  n.name = std::move(name);
  return n;
}
// An empty type marks a reference; TextNode and BinaryNode both test type to tell the two apart.
Node Node::Reference(std::string name) {
  Node n;
  n.name = std::move(name);
  return n;
}
// Values keep the order they are added. BinaryNode groups neighbouring values of one kind into one
// list, so that order shapes the output.
Node& Node::Int(std::uint32_t v) {
  values.push_back({Value::Int, v, 0, {}});
  return *this;
}
Node& Node::Float(float v) {
  values.push_back({Value::Float, 0, v, {}});
  return *this;
}
Node& Node::Text(std::string v) {
  values.push_back({Value::Text, 0, 0, std::move(v)});
  return *this;
}
Node& Node::Ints(const std::vector<std::uint32_t>& v) {
  for (auto x : v) Int(x);
  return *this;
}
Node& Node::Floats(const std::vector<float>& v) {
  for (auto x : v) Float(x);
  return *this;
}
Node& Node::Add(Node child) {
  children.push_back(std::move(child));
  return *this;
}

namespace {

// Indents depth * indentBy spaces and puts all values on one line, each followed by ';'. For
// example, Int(2).Float(0.5) gives "2;0.500000;". Children follow at depth + 1, and an unnamed
// object gets no name after its type.
void TextNode(const Node& n, std::string& out, int depth, int indentBy) {
  std::string indent(static_cast<std::size_t>(depth) * static_cast<std::size_t>(indentBy), ' ');
  if (n.type.empty()) {
    out += indent + "{ " + n.name + " }\n";
    return;
  }
  out += indent + n.type;
  if (!n.name.empty()) out += " " + n.name;
  out += " {\n" + indent + " ";
  char buf[64];
  for (const Value& v : n.values) {
    switch (v.kind) {
      case Value::Int: std::snprintf(buf, sizeof buf, "%u;", v.i); out += buf; break;
      case Value::Float: std::snprintf(buf, sizeof buf, "%.6f;", static_cast<double>(v.f)); out += buf; break;
      case Value::Text: out += "\"" + v.s + "\";"; break;
    }
  }
  out += "\n";
  for (const Node& c : n.children) TextNode(c, out, depth + 1, indentBy);
  out += indent + "}\n";
}

// Writes the value's bytes in host order.
void Put16(std::string& out, std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
// A name token (1), then its 32-bit length, then its bytes.
void PutName(std::string& out, const std::string& s) {
  Put16(out, 1);
  Put32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// A reference becomes an open brace (10), its name and a close brace (11). An object's values
// become tokens: a string (2) with its length and a semicolon (20) for each text, and one integer
// list (6) or float list (7) for each run of numbers.
void BinaryNode(const Node& n, std::string& out, bool doubles) {
  if (n.type.empty()) {
    Put16(out, 10);
    PutName(out, n.name);
    Put16(out, 11);
    return;
  }
  PutName(out, n.type);
  if (!n.name.empty()) PutName(out, n.name);
  Put16(out, 10);
  for (std::size_t i = 0; i < n.values.size();) {
    const Value& v = n.values[i];
    if (v.kind == Value::Text) {
      Put16(out, 2);
      Put32(out, static_cast<std::uint32_t>(v.s.size()));
      out += v.s;
      Put16(out, 20);
      ++i;
      continue;
    }
    // For example, values Int, Int, Float give one integer list of 2, then a float list of 1.
    std::size_t j = i;
    while (j < n.values.size() && n.values[j].kind == v.kind) ++j;
    Put16(out, v.kind == Value::Int ? 6 : 7);
    Put32(out, static_cast<std::uint32_t>(j - i));
    for (; i < j; ++i) {
      if (v.kind == Value::Int) {
        Put32(out, n.values[i].i);
      } else if (doubles) {
        // Doubles give 8-byte floats, matching the 0064 header.
        double d = n.values[i].f;
        out.append(reinterpret_cast<const char*>(&d), 8);
      } else {
        out.append(reinterpret_cast<const char*>(&n.values[i].f), 4);
      }
    }
  }
  for (const Node& c : n.children) BinaryNode(c, out, doubles);
  Put16(out, 11);
}

}  // namespace

std::string WriteText(const std::vector<Node>& top, const std::string& prefix, int indent) {
  std::string out = "xof 0303txt 0032\n" + prefix;
  for (const Node& n : top) TextNode(n, out, 0, indent);
  return out;
}

std::string WriteBinary(const std::vector<Node>& top, bool doubles) {
  std::string out = doubles ? "xof 0303bin 0064" : "xof 0303bin 0032";
  for (const Node& n : top) BinaryNode(n, out, doubles);
  return out;
}

// Keeps the 16-byte header with its format field swapped for tzip or bzip, then the whole file's
// size. Then, for each chunk of up to 32768 bytes, it writes the unpacked size, the packed size
// plus 2, "CK" and the raw deflate data. Each chunk's dictionary is the previous chunk's raw
// bytes. For example, a 70000-byte file has a 69984-byte body, giving chunks of 32768, 32768 and
// 4448. Input under 16 bytes gives an empty string.
std::string Compress(const std::string& file) {
  std::string out = file.substr(0, 16);
  if (out.size() < 16) return {};
  std::memcpy(&out[8], file[8] == 't' ? "tzip" : "bzip", 4);
  Put32(out, static_cast<std::uint32_t>(file.size()));
  std::string previous;
  for (std::size_t at = 16; at < file.size();) {
    std::size_t n = std::min<std::size_t>(32768, file.size() - at);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (!previous.empty())
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(previous.data()), static_cast<uInt>(previous.size()));
    // Sized above deflateBound so that a single Z_FINISH call completes the chunk.
    std::string packed(deflateBound(&z, n) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    Put16(out, static_cast<std::uint16_t>(n));
    // The +2 counts the "CK" marker written before the data.
    Put16(out, static_cast<std::uint16_t>(packed.size() + 2));
    out += "CK" + packed;
    previous = file.substr(at, n);
    at += n;
  }
  return out;
}

}  // namespace xmodel
