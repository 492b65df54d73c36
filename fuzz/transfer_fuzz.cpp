// The transfer form, vorlix ! dest ! src, over the double with files, short
// reads, failures of any platform call, error codes, locks held elsewhere
// and leases refused, chosen by the fuzzer: it ends with code 0, prints
// nothing and loses nothing; what a failure after the commit or a crash
// (the files as the crash model leaves them) leaves, the next transfer finishes.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos.h"
#include "tests/double/platform_double.h"
#include "tests/model/on_double.h"
#include "tests/support/run_program.h"

namespace {

using platform_double::Call;

enum class Kind { missing, file, directory, read_only_file, same_as_destination };

void put(const char* name, Kind kind, const std::string& bytes) {
    switch (kind) {
    case Kind::missing: break;
    case Kind::file: platform_double::put_file(name, bytes); break;
    case Kind::directory: platform_double::put_directory(name); break;
    case Kind::read_only_file:
        platform_double::put_file(name, bytes);
        platform_double::make_read_only(name);
        break;
    case Kind::same_as_destination: platform_double::link_file(model::transfer_destination, name); break;
    }
}

// The codes that steer the openers, one that only looks like them in its
// low eight bits, and any other.
std::int32_t fuzzed_code(FuzzedDataProvider& data) {
    constexpr std::int32_t codes[] = {0,
                                      dos::ERROR_OBJECT_NOT_FOUND,
                                      dos::ERROR_OBJECT_IN_USE,
                                      dos::ERROR_DISK_FULL,
                                      dos::ERROR_NO_FREE_STORE,
                                      dos::ERROR_WRITE_PROTECTED,
                                      205 + 256,
                                      512,
                                      dos::ERROR_DEVICE_NOT_MOUNTED,
                                      dos::ERROR_FILE_TOO_BIG};
    std::size_t pick = data.ConsumeIntegralInRange<std::size_t>(0, std::size(codes));
    return pick < std::size(codes) ? codes[pick] : data.ConsumeIntegral<std::int32_t>();
}

void script_failures(FuzzedDataProvider& data) {
    const int failures = data.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < failures; ++i) {
        const int kind = data.ConsumeIntegralInRange(0, static_cast<int>(platform_double::last_call) + 1);
        // 0 for nth makes every call of that kind fail.
        const int nth = data.ConsumeIntegralInRange(0, 40);
        const std::int32_t code = fuzzed_code(data);
        if (kind > static_cast<int>(platform_double::last_call))
            platform_double::fail_any_call(nth == 0 ? 1 : nth, code);
        else
            platform_double::fail_call(static_cast<Call>(kind), nth, code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const auto destination_kind = static_cast<Kind>(data.ConsumeIntegralInRange(0, 3));
    auto source_kind = static_cast<Kind>(data.ConsumeIntegralInRange(0, 4));
    if (source_kind == Kind::same_as_destination && destination_kind != Kind::file) source_kind = Kind::file;
    const std::int32_t read_size = data.ConsumeBool() ? data.ConsumeIntegralInRange<std::int32_t>(1, 1100) : 1 << 30;
    const std::string destination = fuzz::fuzzed_bytes(data, 3000);
    const std::string source = fuzz::fuzzed_bytes(data, 30000);

    platform_double::reset();
    put(model::transfer_destination, destination_kind, destination);
    put(model::transfer_source, source_kind, source);
    platform_double::limit_read_size(read_size);
    const bool same_file = source_kind == Kind::same_as_destination;
    const model::TransferFiles before = model::transfer_files_on_double(same_file);
    script_failures(data);
    if (data.ConsumeBool()) platform_double::refuse_leases();
    if (data.ConsumeBool()) {
        const char* held = data.ConsumeBool() ? model::transfer_destination : model::transfer_source;
        platform_double::hold_lock_elsewhere(held, data.ConsumeBool() ? dos::FLOCK_LOCK : dos::RECORD_LOCK, data.ConsumeIntegralInRange(0, 60));
    }

    if (data.ConsumeBool()) {
        const int nth = data.ConsumeIntegralInRange(1, 150);
        platform_double::crash_at_call(nth, platform_double::random_choice(data.ConsumeIntegral<std::uint32_t>()));
    }

    const int code = test_support::run_program(model::transfer_arguments());
    fuzz::require(platform_double::standard_output().empty(), "the transfer prints nothing");
    std::string loss;
    // A crash may leave the files in the middle of a transfer; only the next one is held to the rules then.
    if (!platform_double::killed()) {
        fuzz::require(code == 0, "the transfer ends with return code 0");
        loss = model::transfer_loss(before, model::transfer_files_on_double(same_file), model::Settled::record_may_wait);
        if (!loss.empty()) std::fprintf(stderr, "%s\n", loss.c_str());
        fuzz::require(loss.empty(), "the transfer loses nothing");
    }
    // Without failures, or a crash the first run did not reach, the next transfer settles whatever this one left.
    platform_double::forget_failures();
    platform_double::crash_at_call(0, nullptr);
    fuzz::require(test_support::run_program(model::transfer_arguments()) == 0, "the next transfer ends with code 0");
    loss = model::transfer_loss(before, model::transfer_files_on_double(same_file));
    if (!loss.empty()) std::fprintf(stderr, "next transfer: %s\n", loss.c_str());
    fuzz::require(loss.empty(), "the next transfer settles what the first left");
    return 0;
}
