// The mark on DEST as the next transfer into DEST finds it: one a run left
// behind a torn append, or one any writer of DEST made up, its numbers and
// moved bytes chosen by the fuzzer and its checksums made to hold, or bytes
// that are no mark at all. Whatever it holds, the transfer ends with code 0,
// prints nothing on standard output, touches no other file, and cuts DEST
// only back to the marked length, where all it cuts is a beginning of the
// marked bytes; the next transfer cuts nothing.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/double/platform_double.h"
#include "tests/model/on_double.h"
#include "tests/support/run_program.h"
#include "transfer/mark_format.h"

namespace {

constexpr const char* third_file = "third";

// A mark as a run writes it for an append of moved at marked_length over
// DEST as it is, the identity and DEST's end summed right or not.
std::string formed_mark(FuzzedDataProvider& data, const std::string& destination, std::int64_t marked_length, const std::string& moved) {
    transfer::MarkedAppend append{};
    append.destination = transfer::field_of(transfer::identity_of(*platform_double::status(model::transfer_destination)));
    if (data.ConsumeBool()) append.destination.inode += data.ConsumeIntegralInRange(1, 3);
    append.destination_length = marked_length;
    append.moved_length = static_cast<std::int64_t>(moved.size());
    append.moved_checksum = transfer::checksum_of(moved.data(), append.moved_length);
    append.end_length = std::min<std::int64_t>(marked_length, transfer::destination_end_looked);
    const char* end = destination.data() + (marked_length - append.end_length);
    append.end_checksum = transfer::checksum_of(end, append.end_length) ^ (data.ConsumeBool() ? 0 : 1);
    append.piece_length = transfer::mark_piece_length(append.destination_length, append.moved_length);
    append.pieces = transfer::mark_piece_count(append.destination_length, append.moved_length, append.piece_length);
    std::string bytes(transfer::mark_room, '\0');
    auto length = transfer::format_mark(append, moved.data(), reinterpret_cast<unsigned char*>(bytes.data()));
    bytes.resize(static_cast<std::size_t>(length));
    if (data.ConsumeBool() && !bytes.empty()) bytes[data.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1)] ^= data.ConsumeIntegralInRange(1, 255);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const int lines = data.ConsumeIntegralInRange(1, 1300);
    std::string source;
    for (int line = 1; line <= lines; ++line) source += "line " + std::to_string(line) + "\n";
    // DEST: its own bytes, then often a beginning of the moved bytes a torn append left.
    std::string moved = fuzz::fuzzed_bytes(data, data.ConsumeIntegralInRange<std::size_t>(1, 9000));
    if (moved.empty()) moved = "m\n";
    std::string destination = fuzz::fuzzed_bytes(data, data.ConsumeIntegralInRange<std::size_t>(0, 5000));
    const auto marked_length = static_cast<std::int64_t>(destination.size());
    if (data.ConsumeBool())
        destination += moved.substr(0, data.ConsumeIntegralInRange<std::size_t>(0, moved.size()));
    else
        destination += fuzz::fuzzed_bytes(data, data.ConsumeIntegralInRange<std::size_t>(0, 3000));

    platform_double::reset();
    test_support::start_runtime_afresh();
    if (data.ConsumeBool()) platform_double::forget_birth_times();
    platform_double::put_file(model::transfer_destination, destination);
    platform_double::put_file(model::transfer_source, source);
    platform_double::put_file(third_file, "third\n");
    const std::string mark =
        data.ConsumeBool() ? formed_mark(data, destination, marked_length, moved) : data.ConsumeRandomLengthString(transfer::mark_room + 8);
    platform_double::put_mark(model::transfer_destination, mark);
    if (data.ConsumeBool()) platform_double::set_user_id(0);

    for (int run = 0; run < 2; ++run) {
        const std::string before = platform_double::file(model::transfer_destination).value_or("");
        fuzz::require(test_support::run_program(model::transfer_arguments()) == 0, "the transfer ends with code 0");
        fuzz::require(platform_double::standard_output().empty(), "the transfer prints nothing");
        fuzz::require(platform_double::file(third_file) == "third\n", "no other file changes");
        const std::string after = platform_double::file(model::transfer_destination).value_or("");
        const bool kept = after.compare(0, before.size(), before) == 0;
        // Cut back to the marked length: what went was a beginning of the marked bytes.
        const auto at = static_cast<std::size_t>(marked_length);
        const bool cut_to_mark =
            run == 0 && at < before.size() && after.compare(0, at, before, 0, at) == 0 && moved.compare(0, before.size() - at, before, at) == 0;
        fuzz::require(kept || cut_to_mark, "DEST is cut only back to the marked length, of the marked bytes alone");
    }
    return 0;
}
