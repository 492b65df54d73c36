// The lines a transfer says on standard error: one line, the name whole,
// the detail in its place, nothing left of the placeholder.
#include "transfer/complaints.h"
#include "double_fixture.h"

namespace {

using transfer::Complaint;

class Complaints : public OnPlatformDouble {};

TEST_F(Complaints, EveryComplaintIsOneLineNamingTheFile) {
    for (int kind = 0; kind <= static_cast<int>(Complaint::removed_while_open); ++kind) {
        platform_double::reset();
        transfer::complain(static_cast<Complaint>(kind), "queue", ".vorlix-1");
        std::string line = platform_double::standard_error();
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("Vorlix: Datei 'queue'", 0), 0u);
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(line.find('%'), std::string::npos);
        EXPECT_EQ(platform_double::standard_output(), "");
    }
}

TEST_F(Complaints, TheDetailFillsItsPlaceAndANameOfAnyLengthGoesOutWhole) {
    std::string name(5000, 'n');
    transfer::complain(Complaint::held_back, name.c_str(), ".vorlix-7");
    std::string line = platform_double::standard_error();
    EXPECT_NE(line.find("'" + name + "'"), std::string::npos);
    EXPECT_NE(line.find("'.vorlix-7'"), std::string::npos);
    EXPECT_EQ(line.back(), '\n');
}

}  // namespace
