#include "unit/outputs/chunk_reference.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "support/unicode.hpp"

namespace quibex::test {

using namespace outputs;

std::vector<CoreChunk> assemble_core_chunks(const SplitDocument& document,
                                            const ChunkRecipe& normalized) {
  std::vector<CoreChunk> chunks;
  lay_out_chunks(document, normalized, [&](const ChunkLayout& layout) {
    CoreChunk chunk;
    for (std::size_t k = 0; k < layout.core_pieces.size(); ++k) {
      if (k > 0) chunk.text += "\n\n";
      chunk.text += layout.core_pieces[k];
    }
    chunk.characters = layout.core_characters;
    chunk.heading_path = *layout.heading_path;
    chunk.locators = *layout.locators;
    chunk.line_start = layout.line_start;
    chunk.line_end = layout.line_end;
    chunks.push_back(std::move(chunk));
  });
  return chunks;
}

ChunkedDocument add_chunk_overlap(std::vector<CoreChunk> cores, std::uint32_t overlap,
                                  const SourceIdentity& identity, const std::string& fingerprint) {
  ChunkedDocument out;
  out.identity = identity;
  out.fingerprint = fingerprint;
  out.provenance = std::make_unique<ChunkedDocument::SharedProvenance>();
  auto& shared = *out.provenance;
  shared.source_file = identity.file;
  shared.source_format = identity.format;
  shared.fingerprint = fingerprint;
  shared.heading_paths.reserve(cores.size());
  shared.locator_sets.reserve(cores.size());
  out.texts = std::make_unique<std::string>();
  std::string& texts = *out.texts;
  std::vector<std::size_t> text_starts;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    CoreChunk& core = cores[i];
    const std::string_view tail =
        i > 0 && overlap > 0 ? overlap_tail(cores[i - 1].text, overlap) : std::string_view();
    text_starts.push_back(texts.size());
    if (!tail.empty()) {
      texts += tail;
      texts += "\n\n";
    }
    texts += core.text;

    KnowledgeChunk& chunk = out.chunks.emplace_back();
    chunk.index = i + 1;
    chunk.id = chunk_id(chunk.index);
    chunk.core_characters = core.characters;
    chunk.overlap_characters = unicode::count_chars(tail);
    chunk.characters =
        tail.empty() ? core.characters : chunk.overlap_characters + 2 + core.characters;
    RagProvenance& p = chunk.provenance;
    p.source_file = shared.source_file;
    p.source_format = shared.source_format;
    p.content_fingerprint = shared.fingerprint;
    p.line_start = core.line_start;
    p.line_end = core.line_end;
    // Moving a list keeps its elements where they are, so the views stay valid as the lists of
    // lists grow.
    p.heading_path = shared.heading_paths.emplace_back(std::move(core.heading_path));
    p.locators = shared.locator_sets.emplace_back(std::move(core.locators));
  }
  // The buffer is whole: the views can be taken.
  text_starts.push_back(texts.size());
  for (std::size_t i = 0; i < out.chunks.size(); ++i) {
    out.chunks[i].text =
        std::string_view(texts).substr(text_starts[i], text_starts[i + 1] - text_starts[i]);
  }
  return out;
}

std::string chunk_json_compact(const KnowledgeChunk& chunk) {
  const RagProvenance& p = chunk.provenance;
  auto list = [](std::span<const std::string> values) {
    return nlohmann::json(std::vector<std::string>(values.begin(), values.end()));
  };
  nlohmann::json provenance = nlohmann::json::object();
  provenance["contentFingerprint"] = std::string(p.content_fingerprint);
  provenance["headingPath"] = list(p.heading_path);
  provenance["lineEnd"] = p.line_end;
  provenance["lineStart"] = p.line_start;
  provenance["locators"] = list(p.locators);
  provenance["sourceFile"] = std::string(p.source_file);
  provenance["sourceFormat"] = std::string(p.source_format);
  nlohmann::json line = nlohmann::json::object();
  line["characters"] = chunk.characters;
  line["coreCharacters"] = chunk.core_characters;
  line["id"] = chunk.id;
  line["index"] = chunk.index;
  line["overlapCharacters"] = chunk.overlap_characters;
  line["provenance"] = std::move(provenance);
  line["text"] = std::string(chunk.text);
  return line.dump();
}

std::string join_pieces(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (const auto piece : pieces) out += piece;
  return out;
}

}  // namespace quibex::test
