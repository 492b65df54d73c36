// The forward run's forced writes in their order (protocol.h), as the
// double counts SyncFile calls from 1, for tests that fail or crash at one.
#pragma once

namespace forced_write {

inline constexpr int source = 1;       // SOURCE as staged
inline constexpr int record = 2;       // the plan and the copy of the rest
inline constexpr int record_name = 3;  // the record's directory
inline constexpr int destination = 4;  // the appended lines
inline constexpr int commit = 5;       // or, after a failed force of DEST, its take-back
inline constexpr int front = 6;        // SOURCE's front and the marker
inline constexpr int cutting = 7;      // the cutting slot
inline constexpr int cut = 8;          // SOURCE cut

}  // namespace forced_write
