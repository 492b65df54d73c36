// The durable move of a source's first lines onto the end of a destination,
// among other processes and across crashes: both files locked, the lines
// appended in one write, the source rewritten in place, and a record beside
// the source from which the next transfer finishes or undoes a run that died.
#pragma once

namespace transfer {

// moved covers every end without a break, also one that moved nothing.
enum class Ending { moved, broken_before_commit };

// Moves the first 1000 lines (the line copier's count) of source_name onto
// the end of destination_name. A break before the lines are appended undoes
// everything and answers broken_before_commit; one after it lets the move
// finish and stays pending, for the program end to see.
Ending move_lines(const char* destination_name, const char* source_name);

}  // namespace transfer
