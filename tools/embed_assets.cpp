// Build step: turns the front end's build output into a C++ source holding every file as a
// Brotli stream, plus the SHA-256 hash sources the content-security policy needs: one per script
// file, and one per inline script of each page.
//
//   quibex_embed_assets <front-end output folder> <generated .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string compress(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    unsigned v = data[i] << 16;
    if (i + 1 < size) v |= data[i + 1] << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// "'sha256-<base64 digest>'"
std::string hash_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  return "'sha256-" + base64(digest, length) + "'";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The contents of the page's inline <script> elements (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& page) {
  std::vector<std::string> scripts;
  std::string folded = lower(page);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    char next = at + 7 < folded.size() ? folded[at + 7] : '\0';
    if (!(next == '>' || std::isspace(static_cast<unsigned char>(next)))) {
      at += 7;
      continue;
    }
    std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = folded.substr(at, tag_end - at);
    std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t s = tag.find("src"); s != std::string::npos; s = tag.find("src", s + 3)) {
      bool starts_word = s > 0 && std::isspace(static_cast<unsigned char>(tag[s - 1]));
      std::size_t e = s + 3;
      while (e < tag.size() && std::isspace(static_cast<unsigned char>(tag[e]))) ++e;
      if (starts_word && e < tag.size() && tag[e] == '=') has_src = true;
    }
    if (!has_src) scripts.push_back(page.substr(tag_end + 1, close - tag_end - 1));
    at = close + 8;
  }
  return scripts;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quibex_embed_assets <front-end output folder> <generated .cpp>\n";
    return 2;
  }
  try {
    fs::path root = argv[1];
    std::map<std::string, fs::path> files;  // key -> file, sorted by key
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string key = "/" + fs::relative(entry.path(), root).generic_string();
      files.emplace(key, entry.path());
    }
    if (!files.contains("/index.html"))
      throw std::runtime_error("no index.html in " + root.string());

    std::ostringstream data, table, globals, pages;
    std::size_t offset = 0, global_count = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_sources;
    for (const auto& [key, path] : files) {
      std::string content = read_file(path);
      std::string stored = compress(content);
      for (unsigned char c : stored) data << static_cast<unsigned>(c) << ',';
      data << '\n';
      table << "    EmbeddedAsset{" << cpp_string(key) << ", {kData + " << offset << ", "
            << stored.size() << "}},\n";
      offset += stored.size();
      std::string name = lower(key);
      if (name.ends_with(".js") || name.ends_with(".mjs")) {
        globals << "    HashSource{HashKind::Script, " << cpp_string(hash_source(content))
                << "},\n";
        ++global_count;
      }
      if (name.ends_with(".html")) {
        std::vector<std::string> sources;
        for (const auto& script : inline_scripts(content)) sources.push_back(hash_source(script));
        if (!sources.empty()) page_sources.emplace_back(key, std::move(sources));
      }
    }

    std::ostringstream out;
    out << "// Generated by quibex_embed_assets from the front end's build output. Do not edit.\n"
        << "#include <array>\n#include \"context/embedded_assets.hpp\"\n\nnamespace quibex "
           "{\nnamespace {\n\n"
        << "const unsigned char kData[] = {\n"
        << data.str() << "0};\n\n"
        << "const std::array<EmbeddedAsset, " << files.size() << "> kFiles = {\n"
        << table.str() << "};\n\n"
        << "const std::array<HashSource, " << global_count << "> kGlobalHashes = {\n"
        << globals.str() << "};\n\n";
    for (std::size_t i = 0; i < page_sources.size(); ++i) {
      out << "const std::array<HashSource, " << page_sources[i].second.size() << "> kPage" << i
          << " = {\n";
      for (const auto& s : page_sources[i].second)
        out << "    HashSource{HashKind::Script, " << cpp_string(s) << "},\n";
      out << "};\n";
    }
    out << "const std::array<PageHashSources, " << page_sources.size() << "> kPageHashes = {\n";
    for (std::size_t i = 0; i < page_sources.size(); ++i)
      out << "    PageHashSources{" << cpp_string(page_sources[i].first) << ", kPage" << i
          << "},\n";
    out << "};\n\n}  // namespace\n\n"
        << "EmbeddedAssets embedded_assets() { return EmbeddedAssets{kFiles, kGlobalHashes, "
           "kPageHashes}; }\n\n"
        << "}  // namespace quibex\n";

    // Rewrite only on change so an unchanged front end does not relink the program.
    fs::path target = argv[2];
    std::string text = out.str();
    if (!fs::exists(target) || read_file(target) != text) {
      fs::create_directories(target.parent_path());
      std::ofstream file(target, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file) throw std::runtime_error("cannot write " + target.string());
    }
    std::cout << "embedded " << files.size() << " front-end files (" << offset
              << " bytes compressed), " << global_count << " script hashes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quibex_embed_assets: " << e.what() << "\n";
    return 1;
  }
}
