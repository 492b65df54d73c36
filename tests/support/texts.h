// The texts that tests on the double, tests of the binary, the checking
// models and the fuzz targets build alike: a listing's title line and
// not-found message, and files of numbered lines.
#pragma once

#include <string>

namespace test_support {

inline std::string title_line(const std::string& name) { return "-Kopf- " + name + ": ------\n"; }

inline std::string not_found_message(const std::string& name) { return "Datei '" + name + "' nicht zu finden!\n"; }

// Text lines "<prefix> first\n" up to "<prefix> first + count - 1\n".
inline std::string numbered_lines(int count, const std::string& prefix = "line", int first = 1) {
    std::string lines;
    for (int number = first; number < first + count; ++number) lines += prefix + " " + std::to_string(number) + "\n";
    return lines;
}

// The first count lines of text, each with its line feed; all of it when it has fewer.
inline std::string first_lines(const std::string& text, int count) {
    std::size_t end = 0;
    for (int line = 0; line < count && end < text.size(); ++line) {
        std::size_t line_feed = text.find('\n', end);
        end = line_feed == std::string::npos ? text.size() : line_feed + 1;
    }
    return text.substr(0, end);
}

}  // namespace test_support
