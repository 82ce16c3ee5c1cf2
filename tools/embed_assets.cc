// Packs the page's files into a C++ source at build time: each file is
// brotli-compressed at the highest quality and written as a byte array; the
// bridge script and the bridge's transport are kept as plain text, since the
// host injects them (the transport once it holds its key).
//
//   embed_assets OUTPUT.cc [--page /PATH=FILE] [--file /PATH=FILE]...
//                [--script FILE] [--transport FILE] [--emit DIR]
//                [--version VERSION]
//
// --page names the page's HTML source, which is served as one document:
// every run of consecutive lines that each hold only
//     <link rel="stylesheet" href="NAME.css">   or   <script src="NAME.js"></script>
// becomes one <style> or one <script> element holding those files' texts,
// joined in their order. The build fails on a missing file, on a file that
// would end its element early (</style or </script inside it), and on any
// other local reference left in the document but app-icon.png. --emit
// writes the joined document and each joined script (script-N.js) into DIR,
// so the build can check the scripts the program will run. --version fills
// in every @TAVIN_VERSION@ of the joined page (the build's version, whose one
// home is CMake's project()); a page that holds the placeholder without it
// is refused.
//
// The generated source also holds the SHA-256 hash of each inline <script>
// and <style> element of the joined document, as the page's content
// security policy names them ('sha256-BASE64', space-separated): the
// program allows exactly the inline code it serves and nothing else.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Input {
  std::string path;     // the path the host serves it under
  std::string file;     // where it is read from now
  bool joined = false;  // the page source, served joined into one document
};

bool read_file(const std::string& name, std::string& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& data, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // only for empty input
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

void write_bytes(std::ostringstream& os, const std::string& name, const std::string& bytes) {
  os << "const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) os << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    os << buf;
  }
  // A zero-length array is not C++; every array ends with one spare byte.
  os << " 0x00\n};\n";
}

// A C++ string literal of any bytes.
std::string cpp_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Lowercase copy, for the case-blind searches of the joining rules.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Where the page shows the build's version.
constexpr std::string_view kVersionPlaceholder = "@TAVIN_VERSION@";

// `text` with every version placeholder replaced by `version`.
std::string with_version(std::string text, const std::string& version) {
  for (std::size_t at = text.find(kVersionPlaceholder); at != std::string::npos;
       at = text.find(kVersionPlaceholder, at + version.size())) {
    text.replace(at, kVersionPlaceholder.size(), version);
  }
  return text;
}

struct JoinedPage {
  std::string document;
  std::vector<std::string> scripts;
  // The exact text of each inline element, between its tags.
  std::vector<std::string> script_elements;
  std::vector<std::string> style_elements;
};

// A policy source for `text`: 'sha256-' and the base64 of its SHA-256.
bool policy_hash(const std::string& text, std::string& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr)) return false;
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  out = "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
  return true;
}

bool policy_hashes(const std::vector<std::string>& texts, std::string& out) {
  out.clear();
  for (const std::string& text : texts) {
    std::string hash;
    if (!policy_hash(text, hash)) return false;
    if (!out.empty()) out += ' ';
    out += hash;
  }
  return true;
}

// What a line of the page source stands for: nothing special, a style sheet
// or a script to be put inline.
struct SourceLine {
  enum class Kind { kText, kStyle, kScript } kind = Kind::kText;
  std::string file;
};

SourceLine classify(const std::string& line) {
  static const std::regex style(R"re(^\s*<link rel="stylesheet" href="([^"<>]+\.css)">\s*$)re");
  static const std::regex script(R"re(^\s*<script src="([^"<>]+\.js)"></script>\s*$)re");
  std::smatch m;
  if (std::regex_match(line, m, style)) return {SourceLine::Kind::kStyle, m[1]};
  if (std::regex_match(line, m, script)) return {SourceLine::Kind::kScript, m[1]};
  return {};
}

// A file's text as it goes inline; false with the reason in `error` when it
// cannot go.
bool inline_text(const std::filesystem::path& base, const SourceLine& line, std::string& out, std::string& error) {
  const std::filesystem::path file = base / line.file;
  if (!read_file(file.string(), out)) {
    error = "the page refers to " + line.file + ", which cannot be read";
    return false;
  }
  const char* closing = line.kind == SourceLine::Kind::kStyle ? "</style" : "</script";
  if (lowered(out).find(closing) != std::string::npos) {
    error = line.file + " holds " + closing + ", which would end its element early";
    return false;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return true;
}

bool join_page(const std::string& source_file, const std::string& version, JoinedPage& page, std::string& error) {
  std::string source;
  if (!read_file(source_file, source)) {
    error = "cannot read " + source_file;
    return false;
  }
  const std::filesystem::path base = std::filesystem::path(source_file).parent_path();
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < source.size();) {
    std::size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    lines.push_back(source.substr(start, end - start));
    start = end + 1;
  }
  std::string& out = page.document;
  for (std::size_t i = 0; i < lines.size();) {
    const SourceLine first = classify(lines[i]);
    if (first.kind == SourceLine::Kind::kText) {
      out += with_version(lines[i++], version);
      out += '\n';
      continue;
    }
    // The run's indentation is that of its first line.
    const std::string indent = lines[i].substr(0, lines[i].find('<'));
    std::string body;
    for (; i < lines.size(); ++i) {
      const SourceLine line = classify(lines[i]);
      if (line.kind != first.kind) break;
      std::string text;
      if (!inline_text(base, line, text, error)) return false;
      body += with_version(std::move(text), version);
    }
    const std::string element_text = "\n" + body + indent;
    if (first.kind == SourceLine::Kind::kStyle) {
      out += indent + "<style>" + element_text + "</style>\n";
      page.style_elements.push_back(element_text);
    } else {
      out += indent + "<script>" + element_text + "</script>\n";
      page.scripts.push_back(body);
      page.script_elements.push_back(element_text);
    }
  }
  if (!source.empty() && source.back() != '\n') out.pop_back();
  if (out.find(kVersionPlaceholder) != std::string::npos) {
    error = "the page shows the version (" + std::string(kVersionPlaceholder) + ") but no --version was given";
    return false;
  }

  // Nothing else may point into the page's folder: the program serves no
  // other file, so such a reference would load nothing.
  // Attributes in any letter case; url( as CSS writes it, not a script's
  // createObjectURL(.
  static const std::regex attribute(R"re(\b(?:src|href)\s*=\s*["']([^"']*)["'])re", std::regex::icase);
  static const std::regex css_url(R"re((?:^|[^\w.])url\(\s*["']?([^"')]*))re");
  std::vector<std::string> targets;
  for (const std::regex* pattern : {&attribute, &css_url}) {
    for (auto it = std::sregex_iterator(out.begin(), out.end(), *pattern); it != std::sregex_iterator(); ++it) {
      targets.push_back((*it)[1].str());
    }
  }
  for (const std::string& target : targets) {
    if (target == "app-icon.png" || target.empty() || target[0] == '#' || target.rfind("data:", 0) == 0 ||
        target.rfind("blob:", 0) == 0) {
      continue;
    }
    error = "the joined page still refers to " + target + "; only app-icon.png is served beside it";
    return false;
  }
  return true;
}

bool write_text(const std::string& name, const std::string& text) {
  std::string previous;
  if (read_file(name, previous) && previous == text) return true;
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "embed_assets: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return fail("usage: embed_assets OUTPUT.cc [--page /PATH=FILE] [--file /PATH=FILE]... [--script FILE] [--transport FILE] [--emit DIR] [--version VERSION]");
  }
  const std::string output = argv[1];
  std::vector<Input> inputs;
  std::string script_hashes;
  std::string style_hashes;
  std::string script_file;
  std::string transport_file;
  std::string emit_dir;
  std::string version;
  bool has_version = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return fail("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--file" || arg == "--page") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || value.empty() || value[0] != '/') {
        return fail(arg + " wants /PATH=FILE, got " + value);
      }
      inputs.push_back({value.substr(0, eq), value.substr(eq + 1), arg == "--page"});
    } else if (arg == "--script") {
      script_file = value;
    } else if (arg == "--transport") {
      transport_file = value;
    } else if (arg == "--emit") {
      emit_dir = value;
    } else if (arg == "--version") {
      version = value;
      has_version = true;
    } else {
      return fail("unknown option " + arg);
    }
  }

  std::ostringstream os;
  os << "// Generated by embed_assets at build time; do not edit.\n"
     << "#include \"host/embedded_assets.h\"\n\n"
     << "namespace tavin {\nnamespace {\n\n";
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string data, packed;
    if (inputs[i].joined) {
      JoinedPage page;
      std::string error;
      // Without --version the placeholder stays and the page is refused.
      if (!join_page(inputs[i].file, has_version ? version : std::string(kVersionPlaceholder), page, error)) {
        return fail(error);
      }
      if (!policy_hashes(page.script_elements, script_hashes) ||
          !policy_hashes(page.style_elements, style_hashes)) {
        return fail("cannot hash the inline elements of " + inputs[i].file);
      }
      data = std::move(page.document);
      if (!emit_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(emit_dir, ec);
        const std::string name = std::filesystem::path(inputs[i].path).filename().string();
        if (!write_text(emit_dir + "/" + name, data)) return fail("cannot write into " + emit_dir);
        for (size_t n = 0; n < page.scripts.size(); ++n) {
          if (!write_text(emit_dir + "/script-" + std::to_string(n + 1) + ".js", page.scripts[n])) {
            return fail("cannot write into " + emit_dir);
          }
        }
      }
    } else if (!read_file(inputs[i].file, data)) {
      return fail("cannot read " + inputs[i].file);
    }
    if (!compress(data, packed)) return fail("cannot compress " + inputs[i].file);
    write_bytes(os, "kFile" + std::to_string(i), packed);
    os << "constexpr std::size_t kFile" << i << "Packed = " << packed.size() << ";\n"
       << "constexpr std::size_t kFile" << i << "Size = " << data.size() << ";\n\n";
  }
  std::string script;
  if (!script_file.empty() && !read_file(script_file, script)) return fail("cannot read " + script_file);
  std::string transport;
  if (!transport_file.empty() && !read_file(transport_file, transport)) return fail("cannot read " + transport_file);

  os << "const EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < inputs.size(); ++i) {
    os << "    {" << cpp_literal(inputs[i].path) << ", {kFile" << i << ", kFile" << i << "Packed}, kFile"
       << i << "Size},\n";
  }
  if (inputs.empty()) os << "    {},\n";
  os << "};\n\n"
     << "constexpr char kBridgeScript[] = " << cpp_literal(script) << ";\n"
     << "constexpr char kBridgeTransport[] = " << cpp_literal(transport) << ";\n"
     << "constexpr char kScriptHashes[] = " << cpp_literal(script_hashes) << ";\n"
     << "constexpr char kStyleHashes[] = " << cpp_literal(style_hashes) << ";\n\n"
     << "}  // namespace\n\n"
     << "const EmbeddedAssets& embedded_assets() {\n"
     << "  static const EmbeddedAssets assets{\n"
     << "      std::span<const EmbeddedFile>(kFiles, " << inputs.size() << "),\n"
     << "      std::string_view(kBridgeScript, sizeof kBridgeScript - 1),\n"
     << "      std::string_view(kBridgeTransport, sizeof kBridgeTransport - 1),\n"
     << "      std::string_view(kScriptHashes, sizeof kScriptHashes - 1),\n"
     << "      std::string_view(kStyleHashes, sizeof kStyleHashes - 1)};\n"
     << "  return assets;\n"
     << "}\n\n"
     << "}  // namespace tavin\n";

  // Written only when it changed, so an unchanged page rebuilds nothing.
  if (!write_text(output, os.str())) return fail("cannot write " + output);
  return 0;
}
