#include "tests/model/transfer_check.h"

#include <algorithm>

#include "tests/model/stream_model.h"

namespace model {
namespace {

constexpr std::int32_t moved_lines = 1000;
constexpr std::size_t staging_length = 1000 * 4089;

std::string shown(const std::optional<std::string>& file) { return file ? std::to_string(file->size()) + " bytes" : "no file"; }

bool record_left(const TransferFiles& after) { return std::any_of(after.names.begin(), after.names.end(), is_record_name); }

std::string left_names(const TransferFiles& before, const TransferFiles& after, Settled settled) {
    std::string extra;
    for (const std::string& name : after.names) {
        bool known = std::find(before.names.begin(), before.names.end(), name) != before.names.end();
        bool may_wait = settled == Settled::record_may_wait && is_record_name(name);
        if (!known && !may_wait && name != transfer_destination && name != transfer_source) extra += " " + name;
    }
    return extra.empty() ? "" : "left behind:" + extra;
}

// The places in the source where a row of whole transfers ends.
std::vector<std::size_t> transfer_ends(const std::string& source) {
    std::vector<std::size_t> ends{0};
    while (ends.back() < source.size()) {
        std::size_t moved = moved_bytes(source.substr(ends.back())).size();
        if (moved == 0) break;
        ends.push_back(ends.back() + moved);
    }
    return ends;
}

bool files_match(const std::string& old_bytes, bool destination_was_there, const std::string& source, std::size_t end, const TransferFiles& after) {
    const std::string rest = source.substr(end);
    bool source_right = after.source ? *after.source == rest : rest.empty();
    if (!source_right) return false;
    if (after.destination) return *after.destination == old_bytes + source.substr(0, end);
    // Gone is right only for a destination that holds nothing, and was missing or empty.
    return end == 0 && (!destination_was_there || old_bytes.empty());
}

}  // namespace

std::vector<std::string> transfer_arguments() { return {"vorlix", "!", transfer_destination, "!", transfer_source}; }

// The line copier's count, ended at a line feed: the line the count ends
// inside goes whole, unless it goes on past the staging buffer; an
// unterminated last line never goes; a first line longer than the buffer
// goes a buffer's length at a time.
std::string moved_bytes(const std::string& source) {
    const std::size_t counted = copy_lines(Input{.bytes = source}, moved_lines, true).written.size();
    if (counted == 0 || source[counted - 1] == '\n') return source.substr(0, counted);
    const std::size_t line_end = source.find('\n', counted);
    if (line_end != std::string::npos && line_end < staging_length) return source.substr(0, line_end + 1);
    const std::size_t line_before = source.rfind('\n', counted - 1);
    if (line_before != std::string::npos) return source.substr(0, line_before + 1);
    return line_end != std::string::npos ? source.substr(0, staging_length) : "";
}

// A record lies in the directory of the source's file, wherever a link to it is.
bool is_removed_source_name(const std::string& name) { return name.compare(name.rfind('/') + 1, 16, ".vorlix-removed-") == 0; }

bool is_record_name(const std::string& name) { return name.compare(name.rfind('/') + 1, 8, ".vorlix-") == 0 && !is_removed_source_name(name); }

std::string transfer_loss(const TransferFiles& before, const TransferFiles& after, Settled settled) {
    std::string extra = left_names(before, after, settled);
    if (!extra.empty()) return extra;
    if (before.same_file) {
        if (after.destination != before.destination || after.source != before.source)
            return "one file named twice changed: " + shown(after.destination) + " / " + shown(after.source);
        return "";
    }
    const std::string old_bytes = before.destination.value_or("");
    if (!before.source) {
        if (after.source || after.destination.value_or("") != old_bytes) return "a missing source changed something";
        return "";
    }
    // A run cut off after its commit leaves the moved bytes in the
    // destination and the source as it was, for its record to finish.
    if (settled == Settled::record_may_wait && record_left(after) && after.destination && *after.destination == old_bytes + moved_bytes(*before.source))
        return "";
    for (std::size_t end : transfer_ends(*before.source))
        if (files_match(old_bytes, before.destination.has_value(), *before.source, end, after)) return "";
    return "destination holds " + shown(after.destination) + " (had " + shown(before.destination) + "), source " + shown(after.source) + " (had " +
           shown(before.source) + ")";
}

}  // namespace model
