// What a transfer may leave behind: it loses nothing. The destination holds
// its old bytes followed by nothing or by exactly the moved bytes (the first
// 1000 chunks of the source, zero bytes included); the source stays whole,
// and it is gone, or holds exactly the rest, only when the destination holds
// the moved bytes; no other file is left; the same file named twice stays as
// it was. A file the platform refused to delete may stay, and is no loss;
// a destination the platform refused to cut back may keep the first of the
// moved bytes while the source stays whole.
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
    bool same_file = false;                  // both names denote one file
    std::vector<std::string> names;          // every name in the directory
    bool deletion_refused = false;           // the platform refused a DeleteFile on the way
    bool cut_back_refused = false;           // the platform refused to cut a file back
};

// A break ends the program where it strikes, and the program end deletes
// nothing: the destination may then hold only the first of the moved bytes.
enum class TransferEnd { completed, by_break };

// The moved bytes of a source.
std::string moved_bytes(const std::string& source);

// Answers what was lost, or an empty text when nothing was.
std::string transfer_loss(const TransferFiles& before, const TransferFiles& after, TransferEnd end);

}  // namespace model
