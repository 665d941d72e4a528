// Compression, hashing and the generated source of the page bundle.
//
// The data is written as string literals with octal escapes rather than as
// lists of numbers: compilers read a long literal many times faster than an
// initializer with one element per byte, which matters for a multi-megabyte
// image. Each literal line is a separate piece of one concatenated literal, so
// the file stays readable by editors and diff tools.
#include "bundle_data.h"

#include "bundle/page_bundle.h"
#include "hash_token.h"
#include "inline_scripts.h"

#include <brotli/encode.h>

#include <cstdint>
#include <stdexcept>

namespace trellik::bundle::gen {

namespace {

constexpr std::size_t kLiteralLineBytes = 64;  // source bytes of data per line

// Appends `bytes` as one C++ string literal (split over lines every
// kLiteralLineBytes input bytes when `split` is set). Octal escapes always take
// three digits so that a following digit can never join them.
void append_literal(std::string& out, std::string_view bytes, bool split) {
    out.push_back('"');
    std::size_t on_line = 0;
    for (unsigned char c : bytes) {
        if (split && on_line == kLiteralLineBytes) {
            out.append("\"\n\"");
            on_line = 0;
        }
        ++on_line;
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
            out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
            out.push_back(static_cast<char>('0' + (c & 7)));
        }
    }
    out.push_back('"');
}

std::string literal(std::string_view bytes) {
    std::string out;
    append_literal(out, bytes, false);
    return out;
}

void append_token_array(std::string& out, const std::string& name, const std::vector<std::string>& tokens) {
    out += "const std::array<std::string_view, " + std::to_string(tokens.size()) + "> " + name + "{{\n";
    for (const std::string& token : tokens) out += "    " + literal(token) + ",\n";
    out += "}};\n";
}

}  // namespace

std::string brotli_compress(std::string_view bytes) {
    std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
    if (capacity == 0) capacity = bytes.size() + 1024;  // 0 means "too large to bound"
    std::string out(capacity, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 24, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

BundleData build_bundle_data(const std::vector<PageFile>& files) {
    BundleData data;
    for (const PageFile& file : files) {
        data.files.push_back({file.request_path, brotli_compress(file.content), file.content.size()});
        std::string_view type = content_type_for(file.request_path);
        if (type == kScriptContentType) data.script_hashes.push_back(sha256_token(file.content));
        if (type == kHtmlContentType) {
            std::vector<std::string> tokens;
            for (const std::string& script : inline_scripts(file.content)) {
                tokens.push_back(sha256_token(script));
            }
            data.inline_hashes.emplace_back(file.request_path, std::move(tokens));
        }
    }
    return data;
}

std::string bundle_source(const BundleData& data) {
    std::string out =
        "// The page bundle, made by trellik_bundle_gen from the page build output.\n"
        "// Generated at build time; do not edit.\n"
        "#include \"bundle/embedded_data.h\"\n\n"
        "#include <array>\n\n"
        "// Long literals are the point here: they compile far faster than byte lists.\n"
        "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n"
        "namespace trellik::bundle::embedded {\n\nnamespace {\n\n";

    for (std::size_t i = 0; i < data.files.size(); ++i) {
        const CompressedFile& file = data.files[i];
        // One byte more than the stream for the literal's terminating NUL.
        out += "// " + literal(file.request_path) + ": " + std::to_string(file.file_size) + " bytes, " +
               std::to_string(file.brotli.size()) + " stored\n";
        out += "const unsigned char file_" + std::to_string(i) + "[" +
               std::to_string(file.brotli.size() + 1) + "] =\n";
        append_literal(out, file.brotli, true);
        out += ";\n\n";
    }

    out += "const std::array<Entry, " + std::to_string(data.files.size()) + "> kEntries{{\n";
    for (std::size_t i = 0; i < data.files.size(); ++i) {
        const CompressedFile& file = data.files[i];
        out += "    {" + literal(file.request_path) + ", {file_" + std::to_string(i) + ", " +
               std::to_string(file.brotli.size()) + "}, " + std::to_string(file.file_size) + "},\n";
    }
    out += "}};\n\n";

    append_token_array(out, "kScriptHashes", data.script_hashes);
    for (std::size_t i = 0; i < data.inline_hashes.size(); ++i) {
        append_token_array(out, "inline_" + std::to_string(i), data.inline_hashes[i].second);
    }
    out += "const std::array<InlineScripts, " + std::to_string(data.inline_hashes.size()) +
           "> kInlineScripts{{\n";
    for (std::size_t i = 0; i < data.inline_hashes.size(); ++i) {
        out += "    {" + literal(data.inline_hashes[i].first) + ", inline_" + std::to_string(i) + "},\n";
    }
    out += "}};\n\n}  // namespace\n\n";

    out +=
        "std::span<const Entry> entries() { return kEntries; }\n"
        "std::span<const std::string_view> script_hashes() { return kScriptHashes; }\n"
        "std::span<const InlineScripts> inline_scripts() { return kInlineScripts; }\n\n"
        "}  // namespace trellik::bundle::embedded\n";
    return out;
}

}  // namespace trellik::bundle::gen
