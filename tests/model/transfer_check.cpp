#include "tests/model/transfer_check.h"

#include <algorithm>

#include "tests/model/stream_model.h"

namespace model {
namespace {

constexpr std::int32_t moved_lines = 1000;

bool starts_with(const std::string& text, const std::string& front) { return text.compare(0, front.size(), front) == 0; }

std::string shown(const std::optional<std::string>& file) { return file ? std::to_string(file->size()) + " bytes" : "no file"; }

std::string left_names(const TransferFiles& before, const TransferFiles& after) {
    std::string extra;
    for (const std::string& name : after.names) {
        bool known = std::find(before.names.begin(), before.names.end(), name) != before.names.end();
        if (!known && name != transfer_destination) extra += " " + name;
    }
    return extra.empty() ? "" : "left behind:" + extra;
}

}  // namespace

std::vector<std::string> transfer_arguments() { return {"vorlix", "!", transfer_destination, "!", transfer_source}; }

std::string moved_bytes(const std::string& source) {
    return copy_lines(Input{.bytes = source}, moved_lines, true).written;
}

std::string transfer_loss(const TransferFiles& before, const TransferFiles& after, TransferEnd end) {
    if (end == TransferEnd::completed && !after.deletion_refused) {
        std::string extra = left_names(before, after);
        if (!extra.empty()) return extra;
    }
    if (before.same_file) {
        if (after.destination != before.destination || after.source != before.source)
            return "one file named twice changed: " + shown(after.destination) + " / " + shown(after.source);
        return "";
    }
    // A destination that was missing counts as empty: under faults an empty one may stay.
    const std::string old_bytes = before.destination.value_or("");
    const std::string now = after.destination.value_or("");
    if (!before.source) {
        if (after.source || now != old_bytes) return "a missing source changed something: " + shown(after.destination);
        return "";
    }
    const std::string moved = moved_bytes(*before.source);
    const std::string rest = before.source->substr(moved.size());
    bool destination_whole = now == old_bytes + moved;
    bool cut_short_may_stay = end == TransferEnd::by_break || after.cut_back_refused;
    bool destination_ok = cut_short_may_stay ? starts_with(old_bytes + moved, now) && starts_with(now, old_bytes)
                                             : now == old_bytes || destination_whole;
    if (!destination_ok) return "destination holds " + shown(after.destination) + ", had " + shown(before.destination);
    bool source_whole = after.source == before.source;
    bool source_moved = after.source ? *after.source == rest : rest.empty();
    if (!source_whole && !(destination_whole && source_moved))
        return "source holds " + shown(after.source) + " with destination " + shown(after.destination);
    return "";
}

}  // namespace model
