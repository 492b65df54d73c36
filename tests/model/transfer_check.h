// The one account of "nothing lost, nothing doubled" that every test of the
// transfer holds it to: the unit tests, the sweeps over failures, breaks and
// crashes, and the fuzz target.
//
// A transfer moves the moved bytes of its source (the first 1000 chunks, as
// the line copier counts them, zero bytes included, up to a line feed; see
// moved_bytes) behind the old bytes of
// its destination, and leaves the source exactly the rest. Runs may follow
// one another, so the files are right when the destination holds its old
// bytes followed by the source's first m bytes and the source holds the
// bytes after them, where m is where some number of whole transfers in a
// row ends (0 for none). A source left empty may be gone or stay empty; a
// destination that was missing or empty may be gone or empty while it holds
// no moved byte. The same file named twice stays as it was; a missing source
// changes nothing. No file is left besides the two, except a crash record
// while a run that was cut off after its commit waits for the next transfer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace model {

// The transfer that the tests run: vorlix ! dest ! src.
inline constexpr const char* transfer_destination = "dest";
inline constexpr const char* transfer_source = "src";
std::vector<std::string> transfer_arguments();

struct TransferFiles {
    std::optional<std::string> destination;  // none: missing, or not a file
    std::optional<std::string> source;
    bool same_file = false;          // both names denote one file
    std::vector<std::string> names;  // every name in the directory
};

// Whether the run may have stopped between its commit and its end, so that
// its record may still wait for the next transfer (after a failure or a
// crash); a run that ended of itself, or that another transfer followed, has
// settled.
enum class Settled { yes, record_may_wait };

// The moved bytes of a source.
std::string moved_bytes(const std::string& source);

// Whether a name is SOURCE's removed file, which keeps a hidden name while
// a writer that opened SOURCE as it was removed holds it; left empty (by a
// crash before its removal), it holds no line, and the next transfer of
// SOURCE removes it, so that transfer_files_on_double leaves it out.
bool is_removed_source_name(const std::string& name);
// Whether a name is a transfer's crash record.
bool is_record_name(const std::string& name);

// Answers what was lost, doubled or left behind, or an empty text when the
// files are right.
std::string transfer_loss(const TransferFiles& before, const TransferFiles& after, Settled settled = Settled::yes);

}  // namespace model
