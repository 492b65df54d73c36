#!/usr/bin/env bash
# Plants faults by hand, one at a time, in scratch copies of the tree, and
# runs the tests against each. Every planted fault must make a test fail,
# and the names of the tests that fail should say what broke. Run it after a
# change to the code or the tests, so that a test that no longer catches
# its fault shows.
#
#   tests/plant_faults.sh                 every fault
#   tests/plant_faults.sh NAME...         only these
#   tests/plant_faults.sh --changed BASE  the faults that plant in a file changed
#                                         since BASE (its merge base with HEAD;
#                                         uncommitted changes count), those
#                                         added or changed in this script since,
#                                         and a fixed sample, each until its
#                                         first failing test: CI's short form
#   tests/plant_faults.sh --patterns      only whether every fault still plants
#   tests/plant_faults.sh --list          the faults' names and what each plants
#
# First it plants every fault once without building, so that a fault whose
# pattern no longer matches the code shows in every run. Then it builds the
# tree and runs the whole suite, which must pass (a test that passes when
# run again is left out of the judging); for each fault it builds
# again and runs the tests that took less than eight seconds there, and the
# slower ones only when those all pass. It prints the tests that failed. It
# ends with 1 when a fault made no test fail, when a fault no longer applies
# to the code (its pattern is not found) or does not build, or when the
# tree's own tests do not pass to begin with.
#
# PLANT_JOBS (4) is the build's and the tests' parallelism in one scratch
# tree; PLANT_WORKERS (the processors over PLANT_JOBS) trees judge faults at
# once, each built once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
until_caught=()
jobs=${PLANT_JOBS:-4}
workers=${PLANT_WORKERS:-$(($(nproc) / jobs))}
[ "$workers" -ge 1 ] || workers=1
# Judged in every short run: a fault of each layer and one of the double.
sample=(title_for_a_single_name copy_one_chunk_too_long read_at_open directory_opens
    transfer_destination_not_forced sync_forces_nothing)

# --- the faults ---------------------------------------------------------------
# Each is a function fault_NAME that changes files of the scratch tree with
# plant FILE PERL-SUBSTITUTION..., and a line in describe.

describe() {
    case $1 in
    close_dropped_in_listing) echo "the listing never closes a file it listed (the program end closes them all)" ;;
    close_after_next_open) echo "the listing closes each file only after it has opened the next" ;;
    title_for_failed_open) echo "the listing prints the title line also for a name that failed to open" ;;
    copy_one_chunk_too_long) echo "the line copier copies one chunk past its limit" ;;
    directory_opens) echo "the POSIX Open lets a directory open for reading" ;;
    package_directories_keep_umask) echo "the package's directories keep the modes the builder's umask left" ;;
    package_members_keep_umask) echo "the package's own ar members keep the modes the builder's umask left" ;;
    installed_program_keeps_symbols) echo "cmake --install puts the program there unstripped" ;;
    transfer_code_in_start_segments) echo "the release links without the script that lays the transfer apart, so every start maps its pages" ;;
    listing_code_laid_apart) echo "the listing's opener is laid apart with the transfer, where no listing maps it" ;;
    listing_call_laid_apart) echo "the pause after a failed open, which the listing makes too, is laid apart with the transfer's own calls" ;;
    transfer_rodata_not_mapped) echo "the transfer maps its code apart but not its read-only data" ;;
    transfer_load_failure_ignored) echo "a transfer whose code could not be mapped runs all the same" ;;
    transfer_load_failure_unsaid) echo "a transfer whose code cannot be mapped ends without a line on standard error" ;;
    lintian_override_installed_everywhere) echo "cmake --install puts the package's lintian override under share/lintian too" ;;
    readme_version_command_anchored) echo "README's version command looks for the tag at the start of a line, where strings never shows it" ;;
    readme_apt_line_short_of_ci) echo "README's apt line lacks a package that CI installs for the tests" ;;
    user_document_not_installed) echo "the installation leaves out one of the user's documents" ;;
    read_at_open) echo "a stream for reading reads its first buffer as it opens, before the title is out" ;;
    no_pause_after_failed_open) echo "an opener gives up at once, without its half-second pause" ;;
    title_for_a_single_name) echo "the listing prints a title line also when only one name is given" ;;
    chunk_at_end_not_written) echo "the line copier drops the chunk that met the end of the input" ;;
    no_break_poll_at_flush) echo "a flush no longer polls the break" ;;
    transfer_one_chunk_too_long) echo "the transfer measures, and moves, one chunk past its 1000" ;;
    transfer_append_unmarked) echo "the transfer appends to DEST without marking it first, so that a kill inside the append holds its SOURCE back once another queue appends behind it" ;;
    transfer_mark_removed_after_the_force) echo "the mark on DEST is removed after DEST is forced, so that a power cut can leave it beside a committed run" ;;
    transfer_mark_pieces_unchecked) echo "a mark on DEST is acted on without comparing DEST's tail with its sums, so that others' bytes behind its length are cut" ;;
    transfer_mark_of_another_file_followed) echo "a mark on DEST naming another file, as a copy of DEST carries it, is acted on" ;;
    transfer_mark_tail_end_unchecked) echo "a mark on DEST is acted on also where DEST's tail ends inside a sector, where no write is torn, or holds the marked bytes whole" ;;
    transfer_completing_write_unmarked) echo "recovery completes a torn append by a second write without marking DEST first" ;;
    transfer_mark_cut_unforced) echo "the cut of a marked run's torn append is not forced before other lines are appended behind it" ;;
    transfer_destination_not_forced) echo "the transfer records its commit without forcing the destination first" ;;
    transfer_second_lock_dropped) echo "the transfer locks only the first of its two files" ;;
    transfer_recovery_commits_unforced) echo "recovery writes the commit for lines it found in DEST without forcing DEST in its own run" ;;
    transfer_torn_append_taken_for_a_writers) echo "a torn append that ends inside a line is taken for a writer's lines and moved again" ;;
    transfer_short_marker_removal_unforced) echo "a finished record whose marker is shorter than 16 bytes is removed without forcing its directory" ;;
    transfer_recovery_removes_its_destination) echo "a recovery that moves the lines again removes the empty DEST this run made, the DEST they go into next" ;;
    transfer_rewrite_not_tried_from_its_record) echo "a forward run whose rewrite fails holds the record back without reading it again" ;;
    transfer_rewrite_tried_from_its_record_without_end) echo "a forward run whose rewrite fails reads its record again at every failure, not once" ;;
    transfer_unforced_source_moved) echo "the transfer moves lines without forcing SOURCE first, so a power cut can take a writer's unforced line from SOURCE after DEST got it" ;;
    transfer_arrivals_saved_unforced) echo "bytes that arrived in SOURCE are named by the record's saved phase before they are forced in SOURCE" ;;
    transfer_source_removed_before_its_record) echo "an empty SOURCE is removed while a record's removal in its directory is still unforced" ;;
    transfer_stale_record_followed) echo "a record that fits no state of SOURCE after its commit is followed all the same" ;;
    transfer_maybe_twice_unsaid) echo "lines moved again into a DEST that was replaced after a crash go in without the line that says they may stand twice" ;;
    transfer_stale_record_removed_silently) echo "a record that fits no state of SOURCE is removed without saying so" ;;
    transfer_held_back_for_next_run_unsaid) echo "a step after the commit that keeps failing leaves the record without saying so" ;;
    transfer_message_reworded_alone) echo "a line of the transfer is worded anew while doc/messages.md and the manual page keep the old words" ;;
    transfer_source_open_while_destination_tried) echo "the transfer opens SOURCE before DEST's ten attempts and holds it open through them" ;;
    transfer_read_failure_unsaid) echo "a read of SOURCE that fails before the commit moves nothing without saying so" ;;
    transfer_no_memory_unsaid) echo "a transfer without memory for its buffers moves nothing without saying so" ;;
    transfer_busy_destination_unsaid) echo "a DEST still busy after its ten attempts moves nothing without saying so" ;;
    transfer_take_back_cuts_a_byte_too_many) echo "a short append is taken back one byte too far" ;;
    transfer_device_in_record_name) echo "the record's name holds the device number again, which a reboot or a btrfs mount changes" ;;
    transfer_trailing_slash_dropped) echo "a name that ends in a slash is taken for the file of that name without the slash" ;;
    transfer_shared_kind_asked_under_the_locks) echo "the kind of file system is asked only once the locks are held, so a run that made DEST on a shared one and gave up removes it" ;;
    transfer_unreadable_destination_moved_again) echo "after a crash a DEST the running user may write but not read is taken for a replaced one, and the lines go in again" ;;
    transfer_bound_name_allowed) echo "a SOURCE or DEST bound onto its name (mount --bind) is moved, though it has a second name" ;;
    transfer_root_keeps_its_rights) echo "root's run on another user's SOURCE works with root's rights, doing through the user's links what the user could not" ;;
    transfer_made_destination_not_given_to_the_group) echo "a DEST made for SOURCE keeps the group of the user who made it, not SOURCE's" ;;
    rights_without_the_users_groups) echo "the rights of another user are taken without the user's groups" ;;
    transfer_second_name_allowed) echo "a SOURCE with a second name is moved, though its record lies beside one name only" ;;
    transfer_names_not_rechecked) echo "the transfer does not look at its names again once the locks are held" ;;
    lock_call_blocks) echo "the POSIX lock calls wait for the lock instead of answering busy" ;;
    transfer_files_kept_open_while_waiting) echo "a transfer waiting for a lock keeps both files open between its tries" ;;
    transfer_break_unseen_while_waiting) echo "the wait for a busy file goes on through a break" ;;
    transfer_release_not_awaited) echo "a transfer waiting for a lock sleeps out each pause, blind to the holder's release" ;;
    transfer_pauses_grow_long) echo "the pauses of a wait for a lock grow to 64 ms again, far past the holder's time" ;;
    transfer_wait_past_the_deadline) echo "the last pause of a wait for a lock is not cut short at the deadline" ;;
    transfer_watch_left_open) echo "the watch for a holder's release is never closed" ;;
    transfer_watch_closed_watching) echo "the watch still watches the files when the locks are held, so that its close waits out the kernel's grace period" ;;
    transfer_source_gone_after_a_wait_paused) echo "a transfer that waited and finds SOURCE removed by the holder pauses half a second as for a name not found" ;;
    lock_wait_cut_short_every_quarter_second) echo "the POSIX wait for a lock is cut short by the alarm every 250 ms and begun again, behind those who came later" ;;
    lock_wait_past_its_deadline) echo "the POSIX wait for a lock sets no alarm at its deadline and waits for as long as the lock is held" ;;
    watch_wakes_on_every_close) echo "the POSIX watch takes any close for a release, so that waiters wake each other with their tries" ;;
    double_watch_on_shared_file_system) echo "the double's watch sees releases on a shared file system, where another machine's are never seen" ;;
    transfer_not_in_line) echo "a transfer never waits in DEST's queue, only by tries and pauses" ;;
    transfer_in_line_on_shared_file_system) echo "a transfer waits in DEST's queue also on a shared file system" ;;
    transfer_lease_awaited_beside_a_locker) echo "the lease is tried for its whole patience while someone waits for a lock on the file" ;;
    transfer_file_with_bytes_leased) echo "with nothing to move, a file that holds bytes is leased for its removal all the same" ;;
    transfer_leased_destination_paused) echo "a DEST held off by another's lease costs the half-second pauses of a refused open" ;;
    transfer_lease_tried_once) echo "the lease is tried once and given up when someone has the source open" ;;
    transfer_lease_closes_unseen) echo "the wait for the lease takes no notice of closes: writers of a line who keep the source busy for longer than a moment count as holding it for good, and it is rewritten without the lease" ;;
    transfer_lease_waiter_believed_at_once) echo "a waiter for a lock is taken at once for the only one who holds the source, beside writers of a line who keep closing it" ;;
    transfer_lease_given_up_goes_on) echo "a transfer whose lease writers of a line kept from it to the deadline rewrites the source without it" ;;
    close_watch_sees_opens) echo "the POSIX watch of a file's closes sees its opens instead, so that one who lets go of a handle he had open is not seen" ;;
    transfer_lease_waiter_looked_up_after_a_wait_in_line) echo "a transfer that waited in SOURCE's line behind a writer's hold looks at the system's locks all the same, a kernel grace period, before it goes on without the lease beside that writer waiting again" ;;
    transfer_removed_without_lease) echo "an emptied source is removed without holding the lease" ;;
    lease_taken_without_asking) echo "the POSIX SetLease answers taken, and HoldsWriteLease yes, without asking the kernel" ;;
    transfer_removal_race_unnoticed) echo "an open that raced the removal of the source is not looked for afterwards" ;;
    transfer_raced_lines_not_kept) echo "the removed source that a writer raced into is removed with its hidden name, its lines with it" ;;
    transfer_removed_on_shared_file_system) echo "an emptied source is removed on a file system that other machines share" ;;
    transfer_made_destination_forgotten) echo "a destination made before a wait for a lock counts as found when the files are opened again" ;;
    transfer_gives_up_after_commit) echo "after its commit the transfer gives up at a step's first failure" ;;
    transfer_torn_plan_removed_after_later_slots) echo "a record whose plan fails its checksum is removed although later phases were written" ;;
    transfer_half_rewritten_source_taken_as_whole) echo "a record without its commit, over a source whose front holds the rest, is taken for a stale one and removed" ;;
    transfer_unreadable_marker_taken_as_cut) echo "a marker that cannot be read is taken for a cut that was made" ;;
    transfer_cut_record_with_foreign_copy_held) echo "a record whose cut was made, come back with another record's bytes in its copy, holds SOURCE back for good" ;;
    transfer_arrivals_not_saved) echo "bytes that arrive beyond the room in front of the cut's marker are not saved in the record, and the cut drops them" ;;
    transfer_take_back_force_ignored) echo "a take-back of DEST whose forced write failed counts as done, and the record goes" ;;
    transfer_destination_force_retried) echo "a forced write of DEST that failed is tried again, and its success believed" ;;
    transfer_front_force_retried_alone) echo "a forced write of SOURCE's front and marker that failed is tried again without writing them again" ;;
    transfer_unterminated_line_moved) echo "the moved part ends where the line count ends, a last line without its line feed and a long line's first part moved" ;;
    transfer_unterminated_line_cut_after_a_crash) echo "after a crash the cut drops a locking writer's last line that has no line feed yet" ;;
    transfer_copied_down_bytes_not_forced) echo "bytes copied down in front of the marker are not forced before the cut" ;;
    transfer_watch_skipped_after_a_wait_in_line) echo "a transfer that waited in DEST's line and then finds SOURCE held pauses without the watch, so a release wakes it only at the end of a pause" ;;
    transfer_record_of_the_release_before_unread) echo "a record the release before left, whose plan sums none of DEST's bytes, is taken for another layout and holds SOURCE back" ;;
    transfer_record_plan_judged_by_its_sum_alone) echo "a plan whose sum holds is taken for this layout's without its magic, so the shorter plan of the release before passes for one" ;;
    transfer_record_lengths_unbounded) echo "the record's parser takes a plan whose lengths name ends past any file, so that their sums may overflow" ;;
    transfer_record_arrivals_unbounded) echo "the record's parser takes arrived bytes that reach past any file" ;;
    transfer_foreign_record_held) echo "a record of one who may not write SOURCE holds SOURCE back instead of going with its line" ;;
    transfer_group_members_record_distrusted) echo "a record of a member of SOURCE's group who may write both files is not trusted" ;;
    transfer_record_made_for_its_owner_alone) echo "a new record keeps the rights 0600, so that the members of SOURCE's group cannot finish its run" ;;
    transfer_earlier_layout_unread) echo "a record of the earlier layout, named with the device number, is not looked for" ;;
    transfer_record_named_by_inode_where_it_does_not_last) echo "on a file system whose inode numbers may not last the record is named by SOURCE's inode, and not found once the number changed" ;;
    transfer_identity_held_where_it_does_not_last) echo "on a file system whose inode numbers may not last a record whose plan names another inode is taken for another file's" ;;
    transfer_record_skip_ignored) echo "the record's copy of the rest is read and written at the copy's start, as if no skip stood before it" ;;
    transfer_copied_rest_without_skip) echo "where the clone is refused, the rest is copied to the copy's start, with no skip before it" ;;
    transfer_clone_without_its_tail) echo "the record's clone of the rest's whole blocks is taken without the bytes behind the last of them" ;;
    transfer_clone_from_the_moved_parts_end) echo "the record's copy starts at the moved part's end, not at the block that holds it" ;;
    transfer_front_retried_from_half_moved_source) echo "a write of SOURCE's front tried again after a failure moves the rest within SOURCE again, from its half-moved bytes" ;;
    transfer_clone_not_forced) echo "the record's clone of the rest is made after its plan was forced, so that nothing forces it before DEST is written" ;;
    transfer_skipless_record_read_with_a_skip) echo "a record of the release before, whose copy held the rest alone, is read as if a skip stood before its rest" ;;
    transfer_saved_phase_preferred) echo "recovery follows the saved phase even when the cutting phase of the same generation was forced" ;;
    transfer_lines_left_in_both) echo "lines that cannot be taken back are left in DEST while SOURCE keeps them too" ;;
    transfer_settled_before_the_lease) echo "the cut takes bytes that a writer without a lock wrote before the lease was granted for unfinished, and cuts a part of a line off" ;;
    transfer_forced_lines_taken_back) echo "lines forced into DEST are taken back when the commit cannot be forced" ;;
    transfer_torn_completion_unchecked) echo "the completion of a torn append in DEST is taken as landed wherever it landed" ;;
    transfer_record_by_name_sought_only_where_shared) echo "recovery looks for a record named by SOURCE's name only where it finds the file system shared" ;;
    transfer_record_by_name_held_to_its_inode) echo "a record named by SOURCE's name is held to SOURCE's inode number on a local file system" ;;
    transfer_destination_end_unchecked) echo "recovery takes a DEST changed below its old length for the file the run appended to" ;;
    transfer_changed_destination_not_searched) echo "recovery does not look for the moved lines anywhere in a DEST changed below its old length" ;;
    transfer_removed_source_not_drained) echo "the removed file that a writer raced into is never drained into DEST" ;;
    transfer_removed_source_drained_while_held) echo "the removed file is drained while a writer still holds it open" ;;
    transfer_prefix_taken_for_a_torn_append) echo "a writer's bytes in DEST that begin as the moved lines do are taken for a part of a torn append" ;;
    double_kill_inside_writes_it_whole) echo "the double's kill inside a large write lets the write finish first" ;;
    transfer_leased_destination_taken_for_another) echo "recovery takes a DEST that another's lease keeps from being opened for another file, and moves the lines again" ;;
    transfer_removal_looks_before_forcing) echo "the removal of an emptied SOURCE looks at the name before it forces the directory" ;;
    transfer_half_line_kept) echo "the cut keeps the part of a line that a look found of a writer's append" ;;
    transfer_cut_without_a_last_look) echo "the cut keeps only what one look before it found, not what arrived while that was copied" ;;
    transfer_size_limit_unchecked) echo "the transfer writes the destination without checking the file-size limit" ;;
    opener_directory_not_forced) echo "the opener for writing leaves the made file's directory unforced" ;;
    symlink_followed_without_owner_check) echo "the POSIX walk follows every symbolic link, whoever made it" ;;
    double_symlink_followed_without_owner_check) echo "the double's walk follows every symbolic link, whoever made it" ;;
    destination_made_with_0644) echo "a DEST the transfer makes gets mode 0644, whatever SOURCE's rights" ;;
    destination_links_unchecked) echo "a DEST with a second name of anyone's is taken" ;;
    names_rechecked_by_path) echo "the names are looked at again by path once the locks are held, not by the walk" ;;
    emptied_source_removed_by_its_name) echo "an emptied SOURCE is removed by its name looked up afresh, not in the directory the walk found" ;;
    walk_follows_every_directory) echo "the POSIX walk opens each directory on the way following symbolic links" ;;
    platform_sync_forces_nothing) echo "the POSIX SyncFile answers success without forcing anything (caught on real disks only)" ;;
    crash_keeps_every_change) echo "the double's power cut keeps every change that was not forced" ;;
    sync_forces_nothing) echo "the double's SyncFile of a file forces none of its bytes" ;;
    name_made_forced_at_once) echo "the double's made name is on disk at once, without its directory forced" ;;
    torn_write_kept_whole) echo "the double's crash keeps a torn write whole" ;;
    killed_program_acts) echo "the double lets a killed program go on changing files" ;;
    kill_loses_the_page_cache) echo "the double's kill loses what was written unforced, as a power cut would" ;;
    kill_forces_the_page_cache) echo "the double's kill puts what was written unforced on disk, safe from a later power cut" ;;
    zeros_never_read) echo "the double's power cut never reads a write past the end as zeros" ;;
    writeback_error_reported_twice) echo "the double reports a failed writeback to every SyncFile after it, not once" ;;
    dropped_pages_kept) echo "the double keeps the pages of a failed writeback that were to be dropped" ;;
    failed_writeback_forced_later) echo "the double's SyncFile after a failed writeback puts the lost bytes on disk after all" ;;
    removal_forced_over_a_new_name) echo "the double's forced removal of a name also takes the file that another process made anew under it" ;;
    unforced_writer_forces) echo "the double's writer that does not fsync forces its append all the same" ;;
    double_one_device) echo "the double's files report the top's device number on every mount" ;;
    double_inodes_never_reused) echo "the double never gives a freed inode number out again" ;;
    double_one_inode_numbering) echo "the double numbers the inodes of every file system as one" ;;
    double_freed_inode_held_by_other_file_systems) echo "the double's freed inode number is held by a file of another file system" ;;
    double_second_mount_counts_a_link) echo "the double counts the name of a file in another mount as a second link" ;;
    double_bound_name_in_its_directorys_mount) echo "the double reports a file bound onto a name in the mount of its directory" ;;
    double_partial_writeback_reaches_nothing) echo "the double's writeback that fails after its first pages puts none of them on disk" ;;
    double_put_name_loses_to_unforced_change) echo "the double's name put for good is undone by a power cut that redoes a killed run's unforced change of it" ;;
    transfer_empty_destination_told_by_its_inode) echo "recovery takes an empty DEST without birth time for the file the run appended to, and moves the lines again unsaid" ;;
    transfer_record_named_by_device) echo "the record's name holds the device number, which a remount changes" ;;
    transfer_identity_without_device) echo "a file's identity leaves out the device number, so that files of two disks under one inode number are one" ;;
    complaint_name_raw) echo "a complaint writes the bytes of a name raw, so that a newline forges a second line and escapes reach the terminal" ;;
    complaint_backslash_raw) echo "a complaint writes a backslash of a name raw, so that a name can pass for an escape" ;;
    complaint_prefix_everywhere) echo "a complaint begins with the journal's priority also where standard error is no journal" ;;
    journal_stream_not_compared) echo "any JOURNAL_STREAM is taken for standard error's, though it names another stream" ;;
    complaint_priority_of_lines_at_risk_lowered) echo "a line that says lines may stand twice goes to the journal as a warning that nothing moved" ;;
    complaint_cause_of_a_failed_append_dropped) echo "a failed append of the lines says Schreibfehler without the cause its error gives" ;;
    quota_taken_for_a_full_disk) echo "an exhausted quota (EDQUOT) is reported as a full disk" ;;
    refused_link_not_named) echo "a refused symbolic link on the way is not named, the file is named in its place" ;;
    unterminated_line_past_the_limit_said_twice) echo "a SOURCE of only an unterminated line past the file-size limit gets two lines" ;;
    *) echo "?" ;;
    esac
}

fault_close_dropped_in_listing() {
    plant src/front/listing_form.cpp 's/\n\s*runtime::close_stream\(file\);//'
}

fault_close_after_next_open() {
    plant src/front/listing_form.cpp \
        's/(\n(\s*)for \(std::int32_t index = 1;)/\n$2runtime::Stream* held = nullptr;$1/' \
        's/(runtime::Stream\* file = open_for_read\(name\);)/$1\n        if (held != nullptr) runtime::close_stream(held);\n        held = nullptr;/' \
        's/runtime::close_stream\(file\);/held = file;/'
}

fault_title_for_failed_open() {
    plant src/front/listing_form.cpp \
        's/\n\s*if \(with_titles\) print_formatted\(title_line, name\);//' \
        's/(\n\s*if \(file == nullptr\) \{)/\n        if (with_titles) print_formatted(title_line, name);$1/'
}

fault_copy_one_chunk_too_long() {
    plant src/fileaccess/copy_lines.cpp 's/if \(count >= limit\) return count;/if (count > limit) return count;/'
}

fault_directory_opens() {
    plant src/platform/posix_files.cpp 's/if \(!examined \|\| S_ISDIR\(status\.st_mode\)\)/if (!examined)/'
}

fault_package_directories_keep_umask() {
    plant cmake/PackageDirectoryModes.cmake 's/\n(\s*)(file\(CHMOD )/\n$1# $2/'
}

fault_package_members_keep_umask() {
    plant cmake/PackageMemberModes.cmake 's/foreach\(package IN LISTS CPACK_PACKAGE_FILES\)/foreach(package IN ITEMS)/'
}

fault_transfer_code_in_start_segments() {
    plant cmake/Layers.cmake 's/\n  target_link_options\(vorlix PRIVATE "-Wl,-T,\$\{vorlix_apart_script\}"\)//'
}

fault_listing_code_laid_apart() {
    plant cmake/Layers.cmake 's/(set\(vorlix_apart_sources_below\n)/$1  src\/fileaccess\/open_for_read.cpp\n/'
}

fault_listing_call_laid_apart() {
    plant cmake/Layers.cmake 's/(set\(vorlix_apart_calls\n)/$1  dos::Delay\n/'
}

fault_transfer_rodata_not_mapped() {
    plant src/platform/posix_apart.cpp 's/\{vorlix_apart_rodata_start, vorlix_apart_rodata_end, PROT_READ\},//'
}

fault_transfer_load_failure_ignored() {
    plant src/front/main.cpp 's/ \|\| dos::MapTransferCode\(\)\) return true;/) return true;\n    dos::MapTransferCode();\n    return true;/'
}

fault_transfer_load_failure_unsaid() {
    plant src/front/main.cpp 's/    dos::Write\(dos::STANDARD_ERROR, code_not_loaded, sizeof code_not_loaded - 1\);\n//'
}

fault_installed_program_keeps_symbols() {
    plant cmake/Install.cmake 's/\ninstall\(CODE "set\(CMAKE_INSTALL_DO_STRIP TRUE\)"\)//'
}

fault_lintian_override_installed_everywhere() {
    plant cmake/Install.cmake 's/ COMPONENT debian_package EXCLUDE_FROM_ALL//'
}

fault_readme_version_command_anchored() {
    plant README.md 's/grep -o \x27\\\$VER: \.\*\x27/grep \x27^\\\$VER: \x27/'
}

fault_readme_apt_line_short_of_ci() {
    plant README.md 's/ xfsprogs / /'
}

fault_user_document_not_installed() {
    plant cmake/Install.cmake 's/foreach\(document guarantees messages shared-queues\)/foreach(document guarantees messages)/'
}

fault_read_at_open() {
    plant src/runtime/stream_open_close.cpp 's/(\n(\s*)remember_open\(stream\);)/$1\n$2if (!how.for_writing) input_remains(stream);/'
}

fault_no_pause_after_failed_open() {
    plant src/fileaccess/open_once.cpp 's/if \(stream == nullptr\) dos::Delay\(failed_open_pause_ticks\);//'
}

fault_title_for_a_single_name() {
    plant src/front/listing_form.cpp 's/bool with_titles = count > 2;/bool with_titles = count > 1;/'
}

fault_chunk_at_end_not_written() {
    plant src/fileaccess/copy_lines.cpp \
        's/(\n\s*if \(zero_bytes == ZeroBytes::are_data\))/\n        if (runtime::at_end_of_file(input)) return count;$1/'
}

fault_no_break_poll_at_flush() {
    plant src/runtime/stream.cpp 's/(bool flush_stream\(Stream\* stream\) \{)\n\s*poll_break\(\);/$1/'
}

fault_transfer_one_chunk_too_long() {
    plant src/fileaccess/measure_lines.cpp 's/count < limit && at < size;/count <= limit \&\& at < size;/'
}

fault_transfer_append_unmarked() {
    plant src/transfer/destination_mark.cpp 's/if \(append\.pieces < 2\) return;/return;/'
}

fault_transfer_mark_removed_after_the_force() {
    plant src/transfer/staging.cpp 's/if \(put == length && clear_mark\(state\) && dos::SyncFile\(state->destination\)\) \{/if (put == length \&\& dos::SyncFile(state->destination) \&\& clear_mark(state)) {/'
}

fault_transfer_mark_pieces_unchecked() {
    plant src/transfer/destination_mark.cpp 's/if \(piece_sum\(bytes \+ \(from - at\), to - from\) != sum_at\(sums, index\)\) return false;/(void)sums;/'
}

fault_transfer_mark_of_another_file_followed() {
    plant src/transfer/destination_mark.cpp 's/if \(!state\.on_shared_file_system && !\(append\.destination == /if (false \&\& !(append.destination == /'
}

fault_transfer_mark_tail_end_unchecked() {
    plant src/transfer/destination_mark.cpp 's/if \(tail <= 0 \|\| tail >= append\.moved_length \|\| now\.size % append\.piece_length != 0\) return false;/if (tail <= 0) return false;/'
}

fault_transfer_completing_write_unmarked() {
    plant src/transfer/recovery.cpp 's/if \(missing > 0\) mark_append\(state, plan, moved\);/(void)0;/'
}

fault_transfer_mark_cut_unforced() {
    plant src/transfer/destination_mark.cpp 's/if \(dos::SyncFile\(state->destination\)\) return Step::on;/return Step::on;/'
}

fault_transfer_destination_not_forced() {
    plant src/transfer/staging.cpp 's/if \(put == length && clear_mark\(state\) && dos::SyncFile\(state->destination\)\) \{/if (put == length \&\& clear_mark(state)) {/'
}

fault_transfer_gives_up_after_commit() {
    plant src/transfer/after_commit.h 's/attempts_after_commit = 3;/attempts_after_commit = 1;/'
}

fault_transfer_torn_plan_removed_after_later_slots() {
    plant src/transfer/record_format.cpp 's/later_slots_unwritten\(head, head_length\) \? Flaw::never_written/(later_slots_unwritten(head, head_length) || true) ? Flaw::never_written/'
}

fault_transfer_half_rewritten_source_taken_as_whole() {
    plant src/transfer/recovery.cpp 's/if \(rewritten == Seen::no\) return stale\(state\);/if (rewritten != Seen::unreadable) return stale(state);/'
}

fault_transfer_cut_record_with_foreign_copy_held() {
    plant src/transfer/record.cpp 's/if \(!found\.copies_whole && found\.record\.slot != CutSlot::cutting\)/if (!found.copies_whole)/'
}

fault_transfer_unreadable_marker_taken_as_cut() {
    plant src/transfer/rewrite.cpp 's/(\n\s*)return false;\n(\s*\*cut = std::memcmp)/$1return *cut = true;\n$2/'
}

fault_transfer_lines_left_in_both() {
    plant src/transfer/staging.cpp 's/return take_back\(\*state, end - put, end\) \? Phase::not_moved : Phase::held_back;/take_back(*state, end - put, end);\n    return Phase::not_moved;/'
}

fault_transfer_forced_lines_taken_back() {
    plant src/transfer/staging.cpp 's/\? Phase::committed : Phase::held_back;/? Phase::committed : take_back(*state, end - length, end) ? Phase::not_moved : Phase::held_back;/'
}

fault_transfer_torn_completion_unchecked() {
    plant src/transfer/recovery.cpp 's/ &&\n\s*dos::Seek\(state->destination, 0, dos::OFFSET_CURRENT\) == at \+ moved_length\)/)/'
}

fault_transfer_record_by_name_sought_only_where_shared() {
    plant src/transfer/recovery.cpp 's/(        name_record\(state, look.name\);)/        if (look.name == RecordName::by_name \&\& !state->on_shared_file_system) continue;\n$1/'
}

fault_transfer_record_by_name_held_to_its_inode() {
    plant src/transfer/record.cpp 's/ && !state->record_named_by_leaf;/;/'
}

fault_transfer_destination_end_unchecked() {
    plant src/transfer/recovery.cpp 's/if \(length <= 0\) return Seen::yes;/return Seen::yes;/'
}

fault_transfer_changed_destination_not_searched() {
    plant src/transfer/recovery.cpp 's/if \(found >= 0\) return \{.landing = Landing::landed, .landed_at = found\};\n    return \{.landing = Landing::cannot_tell\};/return {.landing = Landing::cannot_tell};/'
}

fault_transfer_removed_source_not_drained() {
    plant src/transfer/move_lines.cpp 's/if \(step == Step::on && open_removed_source\(\*state, &removed\)\)/if (step == Step::on \&\& false \&\& open_removed_source(*state, \&removed))/'
}

fault_transfer_removed_source_drained_while_held() {
    plant src/transfer/removal.cpp 's/\|\|\n(\s*)dos::SetLease\(file\) != dos::LEASE_TAKEN\) \{/) {\n$1dos::SetLease(file);/'
}

fault_transfer_prefix_taken_for_a_torn_append() {
    plant src/transfer/recovery.cpp 's/zeros \|\| \(old_length \+ ours\) % tear_boundary == 0 \? Landing::ours_then_others : Landing::not_landed/Landing::ours_then_others/'
}

fault_double_kill_inside_writes_it_whole() {
    plant tests/double/crash.cpp 's/\*length = std::clamp<std::int64_t>\(boundary - at, 0, \*length\);/(void)boundary, (void)length;/'
}

fault_transfer_leased_destination_taken_for_another() {
    plant src/transfer/recovery.cpp 's/\n\s*if \(\*reader == dos::no_handle && \(dos::IoErr\(\) & 0xFF\) == dos::ERROR_OBJECT_IN_USE\) return \{\};//'
}

fault_transfer_removal_looks_before_forcing() {
    plant src/transfer/removal.cpp \
        's/ && \(!force_directory \|\| dos::SyncFile\(directory\)\) &&\n(\s*)dos::ExamineIn\(directory, leaf, &named\) && identity_of\(named\) == identity_of\(held\) &&/ \&\&\n$1dos::ExamineIn(directory, leaf, \&named) \&\& identity_of(named) == identity_of(held) \&\& (!force_directory || dos::SyncFile(directory)) \&\&/'
}

fault_transfer_settled_before_the_lease() {
    plant src/transfer/rewrite.cpp 's/if \(state->finished_source_length < 0 \|\| \(state->lease_held && size > state->finished_source_length\)\)/if (state->finished_source_length < 0)/'
}

fault_transfer_half_line_kept() {
    plant src/transfer/rewrite.cpp 's/(std::int64_t end_of_whole_lines\([^)]*\) \{\n)/$1    return end;\n/'
}

fault_transfer_cut_without_a_last_look() {
    plant src/transfer/rewrite.cpp 's/(\n(\s*)run->copied_down = arrived;\n)/$1$2end = end_of_copied_lines(*state, *run);\n$2break;\n/'
}

fault_transfer_arrivals_not_saved() {
    plant src/transfer/rewrite.cpp 's/savings_of_arrivals = 32;/savings_of_arrivals = 0;/'
}

fault_transfer_copied_down_bytes_not_forced() {
    plant src/transfer/rewrite.cpp 's/move_down\(state.source, before_cut \+ from, arrived - from, plan.moved_length\) && dos::SyncFile\(state.source\);/move_down(state.source, before_cut + from, arrived - from, plan.moved_length);/'
}

fault_transfer_take_back_force_ignored() {
    plant src/transfer/staging.cpp 's/ &&\n(\s*)dos::SyncFile\(state\.destination\);\n\}/ \&\&\n$1(dos::SyncFile(state.destination) || true);\n}/'
}

fault_transfer_destination_force_retried() {
    plant src/transfer/staging.cpp 's/ && dos::SyncFile\(state->destination\)\) \{/ \&\& with_retries([\&] { return dos::SyncFile(state->destination); })) {/'
}

fault_transfer_front_force_retried_alone() {
    plant src/transfer/rewrite.cpp 's/with_retries\(front_and_marker\)/(front_and_marker() || with_retries([\&] { return dos::SyncFile(state->source); }))/'
}

fault_transfer_unterminated_line_moved() {
    plant src/transfer/moved_part.cpp 's/if \(counted == 0 \|\| window_bytes\[counted - 1\] == .\\n.\) return counted;/return counted;/'
}

fault_transfer_unterminated_line_cut_after_a_crash() {
    plant src/transfer/rewrite.cpp 's/std::int64_t finished_after_cut = state\.finished_source_length - plan\.moved_length;/std::int64_t finished_after_cut = rest_length;/'
}

fault_transfer_watch_skipped_after_a_wait_in_line() {
    plant src/transfer/locks.cpp 's/if \(!patience->watch_made\) \{/if (!patience->watch_made \&\& !patience->waited) {/'
}

fault_transfer_record_of_the_release_before_unread() {
    plant src/transfer/record_format.cpp 's/if \(!read_part\(head, head_length, plan_at, &unsummed\) \|\|/if (true ||/'
}

fault_transfer_record_plan_judged_by_its_sum_alone() {
    plant src/transfer/record_format.cpp 's/if \(whole && std::memcmp\(plan->magic, record_magic, sizeof record_magic\) == 0\) return true;/if (whole) return true;/'
}

fault_transfer_record_skip_ignored() {
    plant src/transfer/record_format.cpp 's/return record_rest_at \+ plan\.rest_skip;/return record_rest_at + 0 * plan.rest_skip;/'
}

fault_transfer_copied_rest_without_skip() {
    plant src/transfer/record.cpp 's/std::int64_t record_offset = rest_copy_at\(plan\) - plan\.moved_length;/std::int64_t record_offset = record_rest_at - plan.moved_length;/'
}

fault_transfer_clone_without_its_tail() {
    plant src/transfer/record.cpp 's/record_rest_at \+ whole_blocks, tail\) == tail;/record_rest_at + whole_blocks, 0) == 0 \&\& tail >= 0;/'
}

fault_transfer_clone_from_the_moved_parts_end() {
    plant src/transfer/record.cpp 's/std::int64_t from = plan\.moved_length - plan\.rest_skip;/std::int64_t from = plan.moved_length;/'
}

fault_transfer_front_retried_from_half_moved_source() {
    plant src/transfer/rewrite.cpp 's/\n\s*state->rest_in_place = false;//'
}

fault_transfer_clone_not_forced() {
    plant src/transfer/record.cpp 's/bool cloned = clone_rest\(\*state, plan\);/bool cloned = true;/' \
        's/(return written && write_part\(state, sealed_plan\(summed\), plan_at\) && dos::SyncFile\(state->directory\))/$1 \&\& clone_rest(*state, plan)/'
}

fault_transfer_skipless_record_read_with_a_skip() {
    plant src/transfer/record_format.cpp 's/(plan->destination_end_checksum = skipless\.destination_end_checksum;)/$1 plan->rest_skip = rest_skip_for(skipless.move.moved_length);/'
}

fault_transfer_record_lengths_unbounded() {
    plant src/transfer/record_format.cpp 's/plan.source_length <= longest_file &&/true \&\&/'
}

fault_transfer_record_arrivals_unbounded() {
    plant src/transfer/record_format.cpp 's/phase.arrived_length <= longest_file - plan.source_length &&/((void)plan, true) \&\&/'
}

fault_transfer_foreign_record_held() {
    plant src/transfer/record_format.cpp 's/if \(!owner_trusted\) return FileTrust::foreign;/if (!owner_trusted) return FileTrust::unsound;/'
}

fault_transfer_group_members_record_distrusted() {
    plant src/transfer/record_format.cpp 's/\(owner_may_write\(facts.source, record, facts\) &&/(false \&\& owner_may_write(facts.source, record, facts) \&\&/'
}

fault_transfer_record_made_for_its_owner_alone() {
    plant src/transfer/record.cpp 's/dos::SetRights\(state->record,/if (false) dos::SetRights(state->record,/'
}

fault_transfer_earlier_layout_unread() {
    plant src/transfer/recovery.cpp 's/(        name_record\(state, look.name\);)/        if (look.layout == Layout::earlier) continue;\n$1/'
}

fault_transfer_record_named_by_inode_where_it_does_not_last() {
    plant src/transfer/record.cpp 's/return state.on_shared_file_system \? RecordName::by_name : RecordName::by_inode;/return (void)state, RecordName::by_inode;/'
}

fault_transfer_identity_held_where_it_does_not_last() {
    plant src/transfer/record.cpp 's/bool identity_lasts = .*;/bool identity_lasts = true;/'
}

fault_transfer_saved_phase_preferred() {
    plant src/transfer/record_format.cpp 's/if \(has_cutting && \(!has_saved \|\| cutting.generation >= saved.generation\)\)/if (has_cutting \&\& !has_saved)/'
}

fault_transfer_size_limit_unchecked() {
    plant src/transfer/staging.cpp 's/if \(past == nullptr\) return Step::on;/if (past == nullptr || true) return Step::on;/'
}

fault_opener_directory_not_forced() {
    plant src/fileaccess/open_for_write.cpp 's/made != dos::no_handle && dos::SyncFile\(place->directory\)\)/made != dos::no_handle)/'
}

# Only the power-loss proof on real file systems (transfer_across_power_cuts)
# sees this one: the double has a SyncFile of its own.
fault_platform_sync_forces_nothing() {
    plant src/platform/posix_files.cpp 's/return ::fsync\(file\);/return (void)file, 0;/'
}

fault_transfer_second_lock_dropped() {
    plant src/transfer/locks.cpp 's/for \(int turn = 0; turn < 2; \+\+turn\)/for (int turn = 0; turn < 1; ++turn)/'
}

fault_transfer_recovery_commits_unforced() {
    plant src/transfer/protocol.cpp 's/dos::SyncFile\(run->landed_in\) && write_committed/write_committed/'
}

fault_transfer_torn_append_taken_for_a_writers() {
    plant src/transfer/recovery.cpp "s/bool whole_lines = !zeros && moved\\[ours - 1\\] == '\\\\n' && \\(old_length \\+ ours\\) % tear_boundary != 0;/bool whole_lines = !zeros;/"
}

fault_transfer_recovery_removes_its_destination() {
    plant src/transfer/protocol.cpp 's/if \(!run->recovering && state->destination_created\) remove_empty_destination/if (state->destination_created) remove_empty_destination/'
}

fault_transfer_rewrite_not_tried_from_its_record() {
    plant src/transfer/protocol.cpp 's/if \(run->recovering \|\| run->record_read_again\) return Phase::held_back;/return Phase::held_back;/'
}

fault_transfer_rewrite_tried_from_its_record_without_end() {
    plant src/transfer/protocol.cpp 's/if \(run->recovering \|\| run->record_read_again\) return Phase::held_back;/if (run->recovering) return Phase::held_back;/'
}

fault_transfer_short_marker_removal_unforced() {
    plant src/transfer/protocol.cpp 's/run->record_removal_forced = run->plan\.moved_length < marker_size;/run->record_removal_forced = false;/'
}

fault_transfer_unforced_source_moved() {
    plant src/transfer/move_lines.cpp 's/if \(!dos::SyncFile\(state->source\)\) \{/if (false) {/'
}

fault_transfer_arrivals_saved_unforced() {
    plant src/transfer/rewrite.cpp 's/if \(!dos::SyncFile\(state->source\) \|\|\n(\s*)!with_retries/if ($1!with_retries/'
}

fault_transfer_source_removed_before_its_record() {
    plant src/transfer/removal.cpp 's/\(!force_directory \|\| dos::SyncFile\(directory\)\)/(!force_directory || true)/'
}

fault_transfer_stale_record_followed() {
    plant src/transfer/recovery.cpp 's/if \(fits == Seen::no\) return stale\(state\);/if (false) return stale(state);/'
}

fault_transfer_take_back_cuts_a_byte_too_many() {
    plant src/transfer/staging.cpp 's/SetFileSize\(state\.destination, landed_at\)/SetFileSize(state.destination, landed_at - 1)/'
}

fault_transfer_maybe_twice_unsaid() {
    plant src/transfer/recovery.cpp 's/case Action::move_again_said: complain\(Complaint::maybe_twice, state->destination_name\);/case Action::move_again_said:/'
}

fault_transfer_stale_record_removed_silently() {
    plant src/transfer/recovery.cpp 's/\n\s*complain\(Complaint::stale_record, state->source_name, state->record_name\);//'
}

fault_transfer_held_back_for_next_run_unsaid() {
    plant src/transfer/move_lines.cpp 's/if \(end == Phase::held_back\) complain\(Complaint::held_back_for_next_run, state->source_name, nullptr, dos::IoErr\(\)\);//'
}

fault_transfer_message_reworded_alone() {
    plant src/transfer/complaints.cpp 's/passte zu keiner Datei mehr/passt zu keiner Datei mehr/'
}

fault_complaint_name_raw() {
    plant src/transfer/complaints.cpp 's/(void add_escaped\(Line\* line, const char\* name\) \{\n)/$1    if (name != nullptr) return add(line, name);\n/'
}

fault_complaint_backslash_raw() {
    plant src/transfer/complaints.cpp 's/case \x27\\\\\x27: named = "\\\\\\\\"; break;\n//'
}

fault_complaint_prefix_everywhere() {
    plant src/transfer/complaints.cpp 's/if \(dos::ErrorsGoToJournal\(\)\) add/add/'
}

fault_journal_stream_not_compared() {
    plant src/platform/posix_journal.cpp 's/\n    struct stat status;\n/\n    return true;\n    struct stat status;\n/'
}

fault_complaint_priority_of_lines_at_risk_lowered() {
    plant src/transfer/complaints.cpp 's/\{Complaint::maybe_twice, Outcome::lines_at_risk,/{Complaint::maybe_twice, Outcome::nothing_moved,/'
}

fault_complaint_cause_of_a_failed_append_dropped() {
    plant src/transfer/move_lines.cpp 's/complain\(Complaint::write_failed, state->destination_name, nullptr, run\.failure\)/complain(Complaint::write_failed, state->destination_name)/'
}

fault_quota_taken_for_a_full_disk() {
    plant src/platform/posix_errors.cpp 's/case EDQUOT: return ERROR_QUOTA_EXCEEDED;/case EDQUOT: return ERROR_DISK_FULL;/'
}

fault_refused_link_not_named() {
    plant src/transfer/open_files.cpp 's/complain\(complaint_for\(reason\), name, dos::RefusedLink\(\), reason & 0xFF\)/complain(complaint_for(reason), name, nullptr, reason \& 0xFF)/'
}

fault_unterminated_line_past_the_limit_said_twice() {
    plant src/transfer/staging.cpp 's/complain\(Complaint::unterminated_line, state->source_name\);\n\s*return Step::on;/complain(Complaint::unterminated_line, state->source_name);/'
}

fault_transfer_source_open_while_destination_tried() {
    plant src/transfer/locks.cpp 's/bool in_use = false;\n(\s*)(\/\/ DEST first)/bool in_use = false;\n$1open_source(state, patience->waited, \&in_use);\n$1$2/'
}

fault_transfer_read_failure_unsaid() {
    plant src/transfer/staging.cpp 's/complain\(Complaint::read_failed, name, nullptr, dos::IoErr\(\)\);/(void)name;/'
}

fault_transfer_no_memory_unsaid() {
    plant src/transfer/move_lines.cpp 's/if \(!buffers\) complain\(Complaint::no_memory, source_name\);//'
}

fault_transfer_busy_destination_unsaid() {
    plant src/transfer/open_files.cpp 's/case dos::ERROR_LOCK_COLLISION: return Complaint::busy;/case dos::ERROR_LOCK_COLLISION: return Complaint::refused;/'
}

fault_transfer_device_in_record_name() {
    plant src/transfer/record.cpp 's/format_record_name\(state->source_status, kind == RecordName::earlier,/format_record_name(state->source_status, true,/'
}

fault_transfer_second_name_allowed() {
    plant src/transfer/recovery.cpp 's/state->source_status\.links > 1/state->source_status.links > 2/'
}

fault_transfer_names_not_rechecked() {
    plant src/transfer/locks.cpp 's/return \*busy == nullptr \? Try::locked : Try::moved;/return Try::locked;/'
}

fault_symlink_followed_without_owner_check() {
    plant src/platform/posix_walk.cpp 's/bool allowed =\s*link_owner == 0 \|\|/bool allowed = true ||/'
}

fault_double_symlink_followed_without_owner_check() {
    plant tests/double/walk.cpp 's/bool trusted = /bool trusted = true || /'
}

fault_destination_made_with_0644() {
    plant src/transfer/open_files.cpp 's/open_for_append\(state->destination_name, state->source_status.protection\)/open_for_append(state->destination_name, 0644)/'
}

fault_destination_links_unchecked() {
    plant src/transfer/open_files.cpp 's/status.links <= 1 \|\| own_name/status.links >= 1 || own_name/'
}

fault_names_rechecked_by_path() {
    plant src/transfer/open_files.cpp 's/return dos::ExamineByWalk\(name, &now\) &&/return dos::ExamineName(name, \&now) \&\&/'
}

fault_emptied_source_removed_by_its_name() {
    plant src/transfer/removal.cpp 's/!dos::DeleteIn\(directory, leaf\)/!dos::DeleteFile(leaf)/'
}

fault_walk_follows_every_directory() {
    plant src/platform/posix_walk.cpp 's/int object = open_path\(directory, component, 0\);/int object = ::openat(directory, component, O_PATH);/'
}

fault_lock_call_blocks() {
    plant src/platform/posix_locks.cpp 's/LOCK_EX \| LOCK_NB/LOCK_EX/' 's/F_OFD_SETLK,/F_OFD_SETLKW,/'
}

fault_transfer_files_kept_open_while_waiting() {
    plant src/transfer/locks.cpp 's/\n(\s*)close_files\(state\);\n(\s*\/\/ A name moved)/\n$1if (outcome == Try::moved) close_files(state);\n$2/'
}

fault_transfer_break_unseen_while_waiting() {
    plant src/transfer/locks.cpp 's/return break_came\(\) \? Step::broken : Step::on;/return Step::on;/'
}

fault_transfer_release_not_awaited() {
    plant src/transfer/locks.cpp 's/if \(patience->watch != dos::no_handle\) \{/if (false) {/'
}

fault_transfer_pauses_grow_long() {
    plant src/transfer/locks.cpp 's/longest_pause_microseconds = 4000;/longest_pause_microseconds = 64000;/'
}

fault_transfer_wait_past_the_deadline() {
    plant src/transfer/locks.cpp 's/\n\s*if \(pause > left\) pause = left;//'
}

fault_transfer_watch_left_open() {
    plant src/transfer/removal.cpp 's/, &state->directory, &state->watch\}/, \&state->directory}/'
}

fault_transfer_watch_closed_watching() {
    plant src/transfer/locks.cpp 's/\n\s*if \(patience->watch != dos::no_handle\) dos::Unwatch\(patience->watch\);//'
}

fault_transfer_source_gone_after_a_wait_paused() {
    plant src/transfer/open_files.cpp 's/ && waited\) return Step::failed;/ \&\& waited \&\& false) return Step::failed;/'
}

fault_lock_wait_cut_short_every_quarter_second() {
    plant src/platform/posix_locks.cpp 's/if \(left > 0\) set_alarm\(left\);/if (left > 0) set_alarm(left < 250000 ? left : 250000);/'
}

fault_lock_wait_past_its_deadline() {
    plant src/platform/posix_locks.cpp 's/\n\s*if \(left > 0\) set_alarm\(left\);//'
}

fault_watch_wakes_on_every_close() {
    plant src/platform/posix_watch.cpp 's/\(\(event.mask & IN_CLOSE_WRITE\) != 0 && \(written == nullptr \|\| \*written\)\)/((event.mask \& IN_CLOSE_WRITE) != 0)/'
}

fault_double_watch_on_shared_file_system() {
    plant tests/double/lock_calls.cpp 's/\n\s*if \(state.shared_file_system\) return refuse\(ERROR_ACTION_NOT_KNOWN\), no_handle;//'
}

fault_transfer_not_in_line() {
    plant src/transfer/locks.cpp 's/if \(in_line && dos::FileSystemOf/if ((void)in_line, false \&\& dos::FileSystemOf/'
}

fault_transfer_in_line_on_shared_file_system() {
    plant src/transfer/locks.cpp 's/dos::FileSystemOf\(state->destination\) == dos::FileSystemKind::local\)/true)/'
}

fault_transfer_lease_awaited_beside_a_locker() {
    plant src/transfer/removal.cpp 's/\(lock_waited_for \|\| dos::LockAwaited\(file\)\)/(lock_waited_for || false)/'
}

fault_transfer_file_with_bytes_leased() {
    plant src/transfer/removal.cpp 's/ && status.size == 0 && lease\(file, deadline, false\)/ \&\& lease(file, deadline, false)/'
}

fault_transfer_leased_destination_paused() {
    plant src/fileaccess/open_for_append.cpp 's/ \|\| appending.reason == dos::ERROR_LOCK_COLLISION\) return appending;/) return appending;/'
}

fault_transfer_lease_tried_once() {
    plant src/transfer/removal.cpp 's/if \(answer != dos::LEASE_BUSY\) \{/if (true) {/'
}

fault_transfer_lease_closes_unseen() {
    plant src/transfer/removal.cpp 's/if \(closed\) \{/if (closed \&\& false) {/'
}

fault_transfer_lease_waiter_believed_at_once() {
    plant src/transfer/removal.cpp 's/beside_waiters_microseconds = 1000;/beside_waiters_microseconds = 0;/'
}

fault_transfer_lease_given_up_goes_on() {
    plant src/transfer/removal.cpp 's/if \(leasing == Leasing::given_up\) \{/if (false) {/'
}

fault_close_watch_sees_opens() {
    plant src/platform/posix_locks.cpp 's/IN_CLOSE_WRITE \| IN_CLOSE_NOWRITE\)/IN_OPEN)/'
}

fault_transfer_lease_waiter_looked_up_after_a_wait_in_line() {
    plant src/transfer/locks.cpp 's/state->source_lock_waited_for = patience->waits_in_line > waits;/state->source_lock_waited_for = false \&\& patience->waits_in_line > waits;/'
}

fault_transfer_removed_without_lease() {
    plant src/transfer/removal.cpp 's/return leased && dos::ExamineFile/return (void)leased, dos::ExamineFile/' 's/ && dos::HoldsWriteLease\(file\);/;/' \
        's/if \(!state->lease_held \|\| state->on_shared_file_system\) return;/if (state->on_shared_file_system) return;/'
}

fault_lease_taken_without_asking() {
    plant src/platform/posix_locks.cpp 's/if \(::fcntl\(file, F_SETLEASE, F_WRLCK\) == 0\)/if (::fcntl(file, F_SETLEASE, F_WRLCK) == 0 || true)/' \
        's/return ::fcntl\(file, F_GETLEASE\) == F_WRLCK;/return ::fcntl(file, F_GETLEASE) == F_WRLCK || true;/'
}

fault_transfer_removal_race_unnoticed() {
    plant src/transfer/removal.cpp 's/\{ return dos::HoldsWriteLease\(file\) && dos::SetLease\(file\) == dos::LEASE_TAKEN; \}/{ return (void)file, true; }/'
}

fault_transfer_raced_lines_not_kept() {
    plant src/transfer/removal.cpp 's/dos::ReleaseLease\(state->source\);\n    state->lease_held = false;\n\}/dos::DeleteIn(state->directory, removed);\n    dos::ReleaseLease(state->source);\n    state->lease_held = false;\n}/'
}

fault_transfer_removed_on_shared_file_system() {
    plant src/transfer/removal.cpp 's/if \(!state->lease_held \|\| state->on_shared_file_system\) return;/if (!state->lease_held) return;/' \
        's/ \|\| state->on_shared_file_system\) return;/) return;/'
}

fault_transfer_trailing_slash_dropped() {
    plant src/transfer/open_files.cpp 's/return length > 0 && name\[length - 1\] == .\/.;/return length > 0 \&\& false;/'
}

fault_transfer_shared_kind_asked_under_the_locks() {
    plant src/transfer/open_files.cpp 's/state->on_shared_file_system =\s+state->on_shared_file_system \|\| /(void)state, (void)file, (void)(/' \
        's/dos::FileSystemOf\(file\) == dos::FileSystemKind::shared;/dos::FileSystemOf(file) == dos::FileSystemKind::shared);/'
    plant src/transfer/locks.cpp 's/    if \(!state->on_shared_file_system \|\|/    state->on_shared_file_system = dos::FileSystemOf(state->source) == dos::FileSystemKind::shared ||\n        dos::FileSystemOf(state->destination) == dos::FileSystemKind::shared;\n    if (!state->on_shared_file_system ||/'
}

fault_transfer_unreadable_destination_moved_again() {
    plant src/transfer/recovery.cpp 's/\(dos::IoErr\(\) & 0xFF\) == dos::ERROR_WRITE_PROTECTED\)/false)/'
}

fault_transfer_bound_name_allowed() {
    plant src/transfer/open_files.cpp 's/&& holder.mount != file.mount;/\&\& holder.mount != file.mount \&\& false;/'
}

fault_transfer_root_keeps_its_rights() {
    plant src/transfer/open_files.cpp 's/state.source_status.owner == 0 \|\| dos::TakeRightsOf/state.source_status.owner == 0 || true || dos::TakeRightsOf/'
}

fault_transfer_made_destination_not_given_to_the_group() {
    plant src/transfer/open_files.cpp 's/if \(appending.created\) dos::ChangeGroup/if (false) dos::ChangeGroup/'
}

fault_rights_without_the_users_groups() {
    plant src/platform/posix_rights.cpp 's/::setgroups\(static_cast<std::size_t>\(count\), groups\)/::setgroups(count > 0 ? 1 : 0, groups)/'
}

fault_transfer_made_destination_forgotten() {
    plant src/transfer/open_files.cpp 's/state->destination_created = state->destination_created \|\| appending\.created;/state->destination_created = appending.created;/'
}

fault_crash_keeps_every_change() {
    plant tests/double/crash.cpp 's/Kept kept = chooser \? chooser\(index, u\.change\) : Kept\(0\);/Kept kept = chooser ? Kept(u.change.pieces) : Kept(0);/'
}

fault_sync_forces_nothing() {
    plant tests/double/store.cpp 's/\n\s*else\n\s*redo_on\(file->durable, u, Kept\(u\.change\.pieces\)\);\n\s*return true;/\n        return false;/'
}

fault_name_made_forced_at_once() {
    plant tests/double/store.cpp 's/(void make_name\([^)]*\) \{\n(\s*)state\.names\[name\] = file;)/$1\n$2state.durable_names[name] = file;/'
}

fault_torn_write_kept_whole() {
    plant tests/double/store.cpp 's/if \(pieces >= change\.pieces\) return change\.length;/if (pieces >= 0) return change.length;/'
}

fault_killed_program_acts() {
    plant tests/double/state.cpp 's/if \(state\.dead\) \{/if (false) {/'
}

fault_kill_loses_the_page_cache() {
    plant tests/double/crash.cpp 's/if \(power_cut\)\n(\s*)cut_power\(at_call, chooser\);/if (true)\n$1cut_power(at_call, power_cut ? chooser : drop_all());/'
}

fault_kill_forces_the_page_cache() {
    plant tests/double/crash.cpp 's/(end_process\(std::move\(crash\)\);\n)(\s*let_waiting_writers_in\(\);\n\}\n\nvoid cut_power)/$1    state.unforced.clear();\n$2/'
}

fault_zeros_never_read() {
    plant tests/double/store.cpp 's/if \(kept\.zeros_behind && bytes\.size\(\) < end\)/if (false \&\& bytes.size() < end)/'
}

fault_writeback_error_reported_twice() {
    plant tests/double/writeback.cpp 's/\n\s*file->writeback_error = false;\n(\s*return true;)/\n$1/'
}

fault_dropped_pages_kept() {
    plant tests/double/writeback.cpp 's/if \(pages == Pages::dropped\) file->bytes = file->durable;/if (pages == Pages::dropped) file->ever_synced = true;/'
}

fault_failed_writeback_forced_later() {
    plant tests/double/writeback.cpp 's/std::erase_if\(state\.unforced, \[&\]\(const Unforced& u\) \{ return u\.file == file &&/std::erase_if(state.unforced, [\&](const Unforced\& u) { return false \&\& u.file == file \&\&/'
}

fault_removal_forced_over_a_new_name() {
    plant tests/double/store.cpp 's/if \(found != state\.durable_names\.end\(\) && found->second == u\.file\)/if (found != state.durable_names.end())/'
}

fault_unforced_writer_forces() {
    plant tests/double/writers.cpp 's/if \(writer->sync == WriterSync::fsyncs\) force_file\(target\);/force_file(target);/'
}

fault_double_one_device() {
    plant tests/double/status_calls.cpp 's/\.device = mount\.device,/.device = mount_of(std::string()).device,/'
}

fault_double_inodes_never_reused() {
    plant tests/double/mounts.cpp 's/if \(!state\.reuse_inodes\) return next\+\+;/if (true) return next++;/'
}

fault_double_one_inode_numbering() {
    plant tests/double/state.cpp 's/file->file_system = mount_of\(name\)\.file_system;/file->file_system = 0 * mount_of(name).file_system;/'
}

fault_double_freed_inode_held_by_other_file_systems() {
    plant tests/double/mounts.cpp 's/if \(file->file_system == file_system\) held\.insert/if (file->file_system == file_system || true) held.insert/'
}

fault_double_second_mount_counts_a_link() {
    plant tests/double/status_calls.cpp 's/named == file && mount_of\(name\)\.id == mount\.id/named == file/'
}

fault_double_bound_name_in_its_directorys_mount() {
    plant tests/double/status_calls.cpp 's/\.mount = mount\.id\}/.mount = mount_of(directory_of(reached_as)).id}/'
}

fault_double_partial_writeback_reaches_nothing() {
    plant tests/double/writeback.cpp 's/redo_on\(file->durable, \*oldest, Kept\(1\)\);/(void)*oldest;/'
}

fault_double_put_name_loses_to_unforced_change() {
    plant tests/double/store.cpp 's/(void settle_name\(const std::string& name\) \{\n)/$1    return;\n/'
}

fault_transfer_empty_destination_told_by_its_inode() {
    plant src/transfer/recovery.cpp 's/bool told_apart = plan\.destination_length > 0 \|\|/bool told_apart = true ||/'
}

fault_transfer_record_named_by_device() {
    plant src/transfer/record.cpp 's/format_record_name\(state->source_status, kind == RecordName::earlier,/format_record_name(state->source_status, true,/'
}

fault_transfer_identity_without_device() {
    plant src/transfer/open_files.cpp 's/return \{status\.device, status\.inode,/return {0, status.inode,/'
}

# --- the work -------------------------------------------------------------------

all_faults() { declare -F | sed -n 's/^declare -f fault_//p'; }

# The text of fault_NAME as a version of this script spells it.
text_of_fault() { awk -v start="fault_$1() {" '$0 == start { on = 1 } on { print } on && /^}/ { exit }'; }

# The faults a change since BASE may have broken or added, and the sample.
changed_faults() {
    local base files name
    base=$(cd "$root" && git merge-base "$1" HEAD) || { echo "no merge base of $1 and HEAD" >&2; return 1; }
    files=$(cd "$root" && { git diff --name-only "$base" && git ls-files --others --exclude-standard; })
    local faults_then faults_now
    faults_then=$(cd "$root" && git show "$base:tests/plant_faults.sh" 2>/dev/null || true)
    faults_now=$(cat "$0")
    for name in $(all_faults); do
        if [[ " ${sample[*]} " == *" $name "* ]] ||
            [ "$(text_of_fault "$name" <<<"$faults_then")" != "$(text_of_fault "$name" <<<"$faults_now")" ] ||
            planted_files "$name" | grep -qxF -f - <(printf '%s\n' "$files"); then
            echo "$name"
        fi
    done
}

# The files fault_NAME plants in, without planting.
planted_files() { (plant() { echo "$1"; }; "fault_$1"); }

case ${1:-} in
--list)
    for name in $(all_faults); do printf '%-40s %s\n' "$name" "$(describe "$name")"; done
    exit 0
    ;;
--patterns) wanted=() ;;
--changed)
    [ $# -eq 2 ] || { echo "usage: plant_faults.sh --changed BASE" >&2; exit 2; }
    mapfile -t wanted < <(changed_faults "$2")
    [ ${#wanted[@]} -gt 0 ] || exit 2
    # A fault is caught by the first test that fails; the rest are not waited for.
    until_caught=(--stop-on-failure)
    ;;
*)
    wanted=("$@")
    if [ ${#wanted[@]} -eq 0 ]; then mapfile -t wanted < <(all_faults); fi
    ;;
esac
for name in "${wanted[@]}" "${sample[@]}"; do
    declare -F "fault_$name" >/dev/null || { echo "no fault named $name (see --list)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-faults.XXXXXX")
# An interrupted run takes its workers with it, each a process group of its
# own (set -m), builds and tests included.
set -m
# Under set -e a failing kill of a group that is gone would end the trap
# early, with 1, before the scratch trees are removed.
trap 'set +e; for job in $(jobs -p); do kill -- "-$job" 2>/dev/null; done; wait; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
[ "$workers" -le ${#wanted[@]} ] || workers=${#wanted[@]}

# The tree as it stands, uncommitted changes included, without build output.
mkdir "$work/source"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$work/source"

# One scratch tree to a worker, with its build folder and its own note of
# what it planted: tree, build and scratch name the worker's.
use_worker() {
    scratch=$work/worker-$1
    tree=$scratch/tree
    build=$tree/build
    planted=()
}

# plant FILE SUBSTITUTION...: each substitution must change the file.
plant() {
    local file=$1; shift
    [ -f "$tree/$file" ] || { echo "  $file is not in the tree" >&2; return 1; }
    if [ ! -f "$scratch/originals/$file" ]; then
        mkdir -p "$(dirname "$scratch/originals/$file")"
        cp "$tree/$file" "$scratch/originals/$file"
        planted+=("$file")
    fi
    local substitution
    for substitution in "$@"; do
        cp "$tree/$file" "$scratch/before"
        perl -0pi -e "$substitution" "$tree/$file"
        if cmp -s "$tree/$file" "$scratch/before"; then
            echo "  the pattern $substitution no longer matches $file" >&2
            return 1
        fi
    done
}

restore() {
    local file
    for file in "${planted[@]}"; do cp "$scratch/originals/$file" "$tree/$file"; done
    rm -rf "$scratch/originals"
    planted=()
}

# The preset's build, as the README's test command makes it.
configure_and_build() {
    mkdir -p "$scratch"
    cp -a "$work/source" "$tree"
    (cd "$tree" && cmake --preset default >"$scratch/configure.log" 2>&1) || {
        cat "$scratch/configure.log" >&2
        return 1
    }
    build_tree || { cat "$scratch/build.log" >&2; return 1; }
}
build_tree() { cmake --build "$build" -j "$jobs" >"$scratch/build.log" 2>&1; }

# Runs the tests that ctest's arguments choose; prints the names of those
# that failed, one a line.
failing_tests() {
    rm -f "$build/Testing/Temporary/LastTestsFailed.log"
    (cd "$build" && ctest -j "$jobs" --timeout 300 "$@" >"$scratch/test.log" 2>&1) || true
    if [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
        sed 's/^[0-9]*://; s/  *# GetParam.*//' "$build/Testing/Temporary/LastTestsFailed.log"
    fi
}

# Every fault must still plant, each alone in the tree as it stands.
use_worker patterns
mkdir "$scratch"
cp -a "$work/source" "$tree"
status=0
for name in $(all_faults); do
    if ! "fault_$name" 2>"$scratch/plant.log"; then
        echo "== $name: NOT PLANTED: the code no longer has what this fault changes"
        sed 's/^/   /' "$scratch/plant.log"
        status=1
    fi
    restore
done
rm -rf "$scratch"
[ ${#wanted[@]} -gt 0 ] || exit $status

echo "judging ${#wanted[@]} faults: ${wanted[*]}" >&2
echo "building the tree in $workers scratch copies in $work" >&2
for ((worker = 0; worker < workers; worker++)); do
    (use_worker "$worker" && configure_and_build) &
done
built=0
for job in $(jobs -p); do wait "$job" || built=1; done
[ $built -eq 0 ] || exit 1
use_worker 0
# The names on standard input as one alternation of ctest's regular expressions.
alternation() { sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|' -; }

# A test that fails once and passes when run again (a busy machine's
# timing) judges no fault: it could not tell a fault from the load.
before=$(failing_tests)
unsteady=""
if [ -n "$before" ]; then
    unsteady=$(alternation <<<"$before")
    again=$(failing_tests -R "^($unsteady)( |\$)")
    if [ -n "$again" ]; then
        echo "the tree's own tests fail, so no fault can be judged:" >&2
        echo "$again" >&2
        exit 1
    fi
    echo "these tests failed once and passed again, and judge no fault:" >&2
    echo "$before" >&2
fi
# The tests that took eight seconds or more run only for a fault that the
# quicker ones miss.
slow=$(awk '$1 == "---" { exit } NF == 3 && $3 >= 8 { print $1 }' "$build/Testing/Temporary/CTestCostData.txt" | alternation)
quick=()
slower=()
left_out=$(printf '%s\n' "$slow" "$unsteady" | sed '/^$/d' | paste -sd '|' -)
[ -z "$left_out" ] || quick=(-E "^($left_out)( |\$)")
[ -z "$unsteady" ] || slower=(-E "^($unsteady)( |\$)")

# judge NAME: plants the fault, builds, tests, restores; its report on stdout.
judge() {
    local name=$1 failed
    echo "== $name: $(describe "$name")"
    if ! "fault_$name" 2>&1; then
        echo "   NOT PLANTED: the code no longer has what this fault changes"
        restore
        return 1
    fi
    local verdict=0
    if ! build_tree; then
        echo "   DOES NOT BUILD:"
        grep -m 5 'error' "$scratch/build.log" | sed 's/^/     /'
        verdict=1
    else
        failed=$(failing_tests "${quick[@]}" "${until_caught[@]}")
        if [ -z "$failed" ] && [ -n "$slow" ]; then failed=$(failing_tests -R "^($slow)( |\$)" "${slower[@]}" "${until_caught[@]}"); fi
        if [ -z "$failed" ]; then
            echo "   CAUGHT BY NO TEST"
            verdict=1
        else
            echo "   caught by $(echo "$failed" | wc -l) tests:"
            echo "$failed" | sed 's/^/     /'
        fi
    fi
    restore
    return $verdict
}

# Each worker takes the next fault no other has taken (mkdir claims it at
# once); the reports are printed in the order of the faults.
for ((worker = 0; worker < workers; worker++)); do
    (
        use_worker "$worker"
        for ((index = 0; index < ${#wanted[@]}; index++)); do
            mkdir "$work/claim-$index" 2>/dev/null || continue
            judge "${wanted[index]}" >"$work/report-$index" || touch "$work/failed-$index"
            echo "judged ${wanted[index]}" >&2
        done
    ) &
done
wait
for ((index = 0; index < ${#wanted[@]}; index++)); do
    cat "$work/report-$index"
    [ ! -e "$work/failed-$index" ] || status=1
done
exit $status
