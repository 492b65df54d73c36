// The crash record as the next transfer finds it: a record that a killed
// transfer left (or a plan alone), its numbers chosen by the fuzzer and its
// checksums made to hold again, owned by the running user, as a user who may
// write SOURCE can forge one for root's run. Whatever it holds, the transfer
// ends with code 0, prints nothing, never cuts DEST below its length nor
// changes any of its bytes but zeros, and touches no other file; no sum of
// its lengths overflows (the sanitizers watch every one).
#include <cstring>
#include <limits>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/double/platform_double.h"
#include "tests/model/on_double.h"
#include "tests/support/run_program.h"
#include "transfer/record_format.h"

namespace {

using transfer::CommittedSlot;
using transfer::CutGeneration;
using transfer::RecordPlan;

constexpr const char* third_file = "third";

// A length: kept, small, near a bound of its type, or anything at all.
std::int64_t fuzzed_length(FuzzedDataProvider& data, std::int64_t kept) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    switch (data.ConsumeIntegralInRange(0, 5)) {
    case 0: return data.ConsumeIntegralInRange<std::int64_t>(-2, 70000);
    case 1: return most - data.ConsumeIntegralInRange<std::int64_t>(0, 70000);
    case 2: return std::numeric_limits<std::int64_t>::min() + data.ConsumeIntegralInRange<std::int64_t>(0, 2);
    case 3: return data.ConsumeIntegral<std::int64_t>();
    case 4: return kept + data.ConsumeIntegralInRange<std::int64_t>(-40, 40);
    default: return kept;
    }
}

std::uint64_t fuzzed_count(FuzzedDataProvider& data, std::uint64_t kept) {
    return static_cast<std::uint64_t>(fuzzed_length(data, static_cast<std::int64_t>(kept)));
}

template <typename Part>
Part part_at(const std::string& record, std::int64_t at) {
    Part part{};
    if (record.size() >= static_cast<std::size_t>(at) + sizeof part) std::memcpy(&part, record.data() + at, sizeof part);
    return part;
}

template <typename Part>
void put_part(std::string* record, const Part& part, std::int64_t at) {
    if (record->size() < static_cast<std::size_t>(at) + sizeof part) record->resize(static_cast<std::size_t>(at) + sizeof part);
    std::memcpy(record->data() + at, &part, sizeof part);
}

// The sum of the bytes from at, where the bytes hold that many; else the sum kept.
std::uint64_t checksum_where_there(const std::string& bytes, std::int64_t at, std::int64_t length, std::uint64_t kept) {
    if (at < 0 || length < 0 || at > static_cast<std::int64_t>(bytes.size()) || length > static_cast<std::int64_t>(bytes.size()) - at) return kept;
    return transfer::checksum_of(bytes.data() + at, length);
}

CutGeneration fuzzed_phase(FuzzedDataProvider& data, CutGeneration phase) {
    phase.generation = fuzzed_count(data, phase.generation);
    phase.arrived_length = fuzzed_length(data, phase.arrived_length);
    phase.marker_length = fuzzed_count(data, phase.marker_length);
    return phase;
}

// The record's parts with the fuzzer's numbers, each slot there or not, the
// copy of the rest changed or cut short, and every checksum made to hold
// over what the parts now name.
std::string forged(FuzzedDataProvider& data, std::string record, const std::string& source) {
    if (record.size() < static_cast<std::size_t>(transfer::record_rest_at)) record.resize(transfer::record_rest_at);
    auto plan = part_at<RecordPlan>(record, transfer::plan_at);
    plan.destination_length = fuzzed_length(data, plan.destination_length);
    plan.source_length = fuzzed_length(data, plan.source_length);
    plan.moved_length = fuzzed_length(data, plan.moved_length);
    plan.destination_end_length = fuzzed_length(data, plan.destination_end_length);
    plan.rest_skip = fuzzed_length(data, plan.rest_skip);
    if (data.ConsumeBool()) record.resize(data.ConsumeIntegralInRange<std::size_t>(transfer::record_rest_at, record.size() + 100));
    if (data.ConsumeBool() && record.size() > static_cast<std::size_t>(transfer::record_rest_at))
        record[data.ConsumeIntegralInRange<std::size_t>(transfer::record_rest_at, record.size() - 1)] ^= 1;
    plan.moved_checksum = checksum_where_there(source, 0, plan.moved_length, plan.moved_checksum);
    std::int64_t rest = -1;
    if (__builtin_sub_overflow(plan.source_length, plan.moved_length, &rest)) rest = -1;
    // The copy of the rest begins behind the skip.
    std::int64_t rest_at = -1;
    if (__builtin_add_overflow(transfer::record_rest_at, plan.rest_skip, &rest_at)) rest_at = -1;
    plan.rest_checksum = checksum_where_there(record, rest_at, rest, plan.rest_checksum);
    put_part(&record, transfer::sealed_plan(plan), transfer::plan_at);

    auto committed = part_at<CommittedSlot>(record, transfer::committed_at);
    bool has_commit = data.ConsumeBool();
    if (has_commit)
        put_part(&record, transfer::sealed_committed(fuzzed_length(data, committed.landed_at)), transfer::committed_at);
    else
        put_part(&record, CommittedSlot{}, transfer::committed_at);

    // The arrived bytes follow the rest in the record.
    std::int64_t arrived_at = rest >= 0 && rest < (1 << 24) && rest_at >= 0 && rest_at < (1 << 24) ? rest_at + rest : -1;
    for (std::int64_t at : {transfer::saved_at, transfer::cutting_at}) {
        if (!data.ConsumeBool()) {
            put_part(&record, CutGeneration{}, at);
            continue;
        }
        CutGeneration phase = fuzzed_phase(data, part_at<CutGeneration>(record, at));
        phase.arrived_checksum = checksum_where_there(record, arrived_at, phase.arrived_length, phase.arrived_checksum);
        put_part(&record, at == transfer::saved_at ? transfer::sealed_saved(phase) : transfer::sealed_cutting(phase), at);
    }
    return record;
}

// DEST is never cut, and of what it held only zeros change: a power cut may
// leave the append's length with zeros for its bytes, and a record of root's
// or of the running user's has the moved bytes written over them.
bool keeps_what_it_held(const std::string& before, const std::string& after) {
    if (after.size() < before.size()) return false;
    for (std::size_t at = 0; at < before.size(); ++at)
        if (before[at] != after[at] && before[at] != 0) return false;
    return true;
}

std::string record_name() {
    for (const std::string& name : platform_double::file_names())
        if (model::is_record_name(name)) return name;
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const int lines = data.ConsumeIntegralInRange(1, 1400);
    std::string source;
    for (int line = 1; line <= lines; ++line) source += "line " + std::to_string(line) + "\n";
    source += fuzz::fuzzed_bytes(data, data.ConsumeIntegralInRange<std::size_t>(0, 200));
    const std::string destination = fuzz::fuzzed_bytes(data, 2000);
    const int killed_at = data.ConsumeIntegralInRange(0, 120);

    platform_double::reset();
    test_support::start_runtime_afresh();
    if (data.ConsumeBool()) platform_double::forget_birth_times();
    platform_double::put_file(model::transfer_destination, destination);
    platform_double::put_file(model::transfer_source, source);
    platform_double::put_file(third_file, "third\n");
    // A record that a transfer killed at a call left; or, where it left
    // none, one made of a plan of the source alone.
    if (killed_at > 0) {
        platform_double::kill_at_call(killed_at);
        test_support::run_program(model::transfer_arguments());
        platform_double::kill_at_call(0);
    }
    std::string name = record_name();
    std::string record;
    if (name.empty()) {
        char made[80];
        transfer::format_record_name(*platform_double::status(model::transfer_source), false, made);
        name = made;
        RecordPlan plan{};
        plan.source = transfer::field_of(transfer::identity_of(*platform_double::status(model::transfer_source)));
        plan.destination = transfer::field_of(transfer::identity_of(*platform_double::status(model::transfer_destination)));
        put_part(&record, plan, transfer::plan_at);
    } else {
        record = *platform_double::file(name);
    }
    const std::string source_now = platform_double::file(model::transfer_source).value_or("");
    platform_double::put_file(name, forged(data, record, source_now));
    platform_double::set_protection(name, 0600);
    if (data.ConsumeBool()) platform_double::set_user_id(0);

    for (int run = 0; run < 2; ++run) {
        const std::string destination_before = platform_double::file(model::transfer_destination).value_or("");
        fuzz::require(test_support::run_program(model::transfer_arguments()) == 0, "the transfer ends with code 0");
        fuzz::require(platform_double::standard_output().empty(), "the transfer prints nothing");
        fuzz::require(platform_double::file(third_file) == "third\n", "no other file changes");
        const std::string destination_after = platform_double::file(model::transfer_destination).value_or("");
        fuzz::require(keeps_what_it_held(destination_before, destination_after), "DEST keeps what it held");
    }
    return 0;
}
