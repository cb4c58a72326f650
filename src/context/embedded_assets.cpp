#include "context/embedded_assets.hpp"

#include <array>
#include <string_view>

namespace quibex {

namespace {

constexpr std::string_view kIndexHtml = R"(<!doctype html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>Quibex</title></head>
<body><main id="app"><h1>Quibex</h1></main></body>
</html>
)";

const std::array<EmbeddedAsset, 1> kFiles = {EmbeddedAsset{
    "/index.html",
    {reinterpret_cast<const std::uint8_t*>(kIndexHtml.data()), kIndexHtml.size()},
    false}};

}  // namespace

EmbeddedAssets embedded_assets() { return EmbeddedAssets{kFiles, {}, {}}; }

}  // namespace quibex
