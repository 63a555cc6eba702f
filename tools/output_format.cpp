#include "tools/output_format.h"

#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/io/messages.h"
#include "tools/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace kalviotool {

using kalvio::Value;

OutputFormat outputFormatNamed(const std::string& name)
{
    if (name == "tsv")
        return OutputFormat::Tsv;
    if (name == "csv")
        return OutputFormat::Csv;
    if (name == "json")
        return OutputFormat::Json;
    throw UsageError("Unbekanntes Ausgabeformat '" + name + "' (möglich: tsv, csv, json)");
}

std::string csvCell(const Value& v, const std::optional<std::string>& nullText)
{
    if (v.isNull())
        return nullText.value_or("");
    std::string text = v.kind() == Value::Kind::Text ? v.asText() : kalvio::dumpValue(v);
    bool quote = text.empty() || text.front() == ' ' || text.back() == ' ' ||
                 text.find_first_of(",\"\r\n") != std::string::npos;
    if (!quote)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::string jsonString(std::string_view utf8)
{
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + '"';
}

std::string jsonValue(const Value& v)
{
    using K = Value::Kind;
    switch (v.kind()) {
    case K::Null: return "null";
    case K::Bool: return v.asBool() ? "true" : "false";
    case K::Int:
    case K::Decimal: return kalvio::plainText(v);
    // JSON has no number for infinities and NaN: those go as text ("inf", "-inf", "nan").
    case K::Float: return std::isfinite(v.asFloat()) ? kalvio::plainText(v) : jsonString(kalvio::plainText(v));
    case K::Text: return jsonString(v.asText());
    default: return jsonString(kalvio::dumpValue(v));
    }
}

RowWriter::RowWriter(FormatOptions options, Sink write) : options_(std::move(options)), write_(std::move(write)) {}

void RowWriter::header(const std::vector<std::string>& names)
{
    if (options_.format == OutputFormat::Json) {
        keys_.clear();
        for (const auto& n : names)
            keys_.push_back(jsonString(n) + ':');
        return;
    }
    kalvio::Record cells(names.begin(), names.end());
    row(cells);
}

void RowWriter::row(const kalvio::Record& values)
{
    switch (options_.format) {
    case OutputFormat::Tsv:
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                out_ += '\t';
            out_ += kalvio::dumpValue(values[i]);
        }
        break;
    case OutputFormat::Csv:
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                out_ += ',';
            out_ += csvCell(values[i], options_.nullText);
        }
        break;
    case OutputFormat::Json:
        out_ += '{';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                out_ += ',';
            out_ += i < keys_.size() ? keys_[i] : jsonString(std::to_string(i + 1)) + ':';
            out_ += jsonValue(values[i]);
        }
        out_ += '}';
        break;
    }
    endLine();
}

void RowWriter::comment(const std::string& text)
{
    if (options_.format != OutputFormat::Tsv)
        return;
    out_ += "# " + text;
    endLine();
}

void RowWriter::endLine()
{
    out_ += options_.format == OutputFormat::Csv ? "\r\n" : "\n";
    if (out_.size() > (1 << 16)) {
        write_(out_);
        out_.clear();
    }
}

void RowWriter::finish()
{
    if (!out_.empty())
        write_(out_);
    out_.clear();
}

RowWriter::Sink standardOutput()
{
    return [](std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            throw kalvio::Error("Ausgabe kann nicht geschrieben werden (" + kalvio::io::msg::reason(errno) + ")");
    };
}

} // namespace kalviotool

namespace kalviotool {

FormatOptions formatOptionsFrom(const ParsedArgs& a, OutputFormat fallback)
{
    FormatOptions o;
    o.format = a.has("--format") ? outputFormatNamed(a.value("--format")) : fallback;
    if (a.has("--null")) {
        if (o.format != OutputFormat::Csv)
            throw UsageError("--null gilt nur für CSV (--format csv oder ein Ziel .csv)");
        o.nullText = a.value("--null");
    }
    return o;
}

} // namespace kalviotool
