// Filling the service records from the description and storing values.
#include "renderer_fixture.h"

namespace renderer_test {
namespace {

using ServiceTable = RendererTest;

// Each expectation array holds one entry per record, in the table's order. Reordering the records
// or a description's services means reordering counts, actions and actionCounts with them.
TEST_F(ServiceTable, FilledFromTheDescription) {
    const int counts[] = {30, 10, 20, 4};
    const char* actions[] = {"GetCurrentTransportActions", "GetCurrentConnectionIDs", "GetMute",
                             "SetGeneralAction"};
    const int actionCounts[] = {14, 6, 4, 1};
    for (int i = 0; i < DMR_SERVICE_COUNT; ++i) {
        const DmrService& record = tv_service_table[i];
        // Every record is expected to carry the fixture's kUuid with a "uuid:" prefix. The fill
        // writes the same device UDN into all service records.
        EXPECT_EQ(std::string(record.UDN), std::string("uuid:") + kUuid);
        EXPECT_EQ(std::string(record.ServiceType), renderer::dmrServiceType(i));
        EXPECT_EQ(record.VariableCount, counts[i]);
        EXPECT_STREQ(record.ActionNames[0], actions[i]);
        // ActionNames ends at the first null entry unless every slot is used. The DMR_MAX_ACTIONS
        // bound stops the count at the array's end in that full case.
        int n = 0;
        while (n < DMR_MAX_ACTIONS && record.ActionNames[n] != nullptr) ++n;
        EXPECT_EQ(n, actionCounts[i]);
    }
    // These spot checks pick variables by slot index, e.g. AVTransport slot 28 is TransportState.
    // Inserting or reordering a variable in a service's list moves these indices and breaks every
    // check that names them.
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_AVT].ServiceId, "urn:upnp-org:serviceId:AVTransport");
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_AVT].VariableName[28], "TransportState");
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_AVT].VariableStrVal[28], "NO_MEDIA_PRESENT");
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_AVT].VariableStrVal[4], "2147483647");
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_AVT].VariableStrVal[21], "00:00:00");
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_RCS].VariableName[13], "Mute");
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_RCS].VariableStrVal[4], "50");
    // The four GeneralControl variables are checked by name and initial value in slots 0 to 3. All
    // of them start at "0".
    const char* gcsNames[] = {"GreenVideoGain", "BlueVideoBlackLevel", "VerticalKeystone",
                              "GreenVideoBlackLevel"};
    for (int v = 0; v < 4; ++v) {
        EXPECT_STREQ(tv_service_table[DMR_SERVICE_GCS].VariableName[v], gcsNames[v]);
        EXPECT_STREQ(tv_service_table[DMR_SERVICE_GCS].VariableStrVal[v], "0");
    }
}

// DmrDeviceSetServiceTableVar returns 1 when it stores a value and 0 when it refuses one. 2047
// characters is the longest accepted value, which leaves room for the terminator in a 2048-byte
// slot.
TEST_F(ServiceTable, ValueLimitAndSlots) {
    const std::string longest(2047, 'v');
    EXPECT_EQ(DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, 18, longest.c_str()), 1);
    // A 2048-character value is refused whole rather than cut. The next check shows the
    // 2047-character value from before is still there.
    EXPECT_EQ(DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, 18, (longest + "w").c_str()), 0);
    EXPECT_EQ(std::string(tv_service_table[DMR_SERVICE_AVT].VariableStrVal[18]), longest);
    EXPECT_EQ(DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, 18, "short"), 1);
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_AVT].VariableStrVal[18], "short");
    // "short" fills bytes 0 to 4 and its terminator sits at 5. Byte 6 would still hold a 'v' from
    // the 2047-character value if the store only copied the new text.
    EXPECT_EQ(tv_service_table[DMR_SERVICE_AVT].VariableStrVal[18][6], '\0') << "the rest is zero-filled";

    // Index 4 is one past the last GeneralControl variable. The check shows the variable index is
    // bounded by the record's own count, not by a table-wide maximum.
    EXPECT_EQ(DmrDeviceSetServiceTableVar(DMR_SERVICE_GCS, 4, "x"), 0) << "GeneralControl has 4 variables";
    EXPECT_EQ(DmrDeviceSetServiceTableVar(DMR_SERVICE_RCS, -1, "x"), 0);
    // A service index of 4 is outside the table and is refused like a bad variable index. A null
    // value is refused too.
    EXPECT_EQ(DmrDeviceSetServiceTableVar(4, 0, "x"), 0);
    EXPECT_EQ(DmrDeviceSetServiceTableVar(DMR_SERVICE_RCS, 0, nullptr), 0);
}

TEST_F(ServiceTable, RefillRestoresInitialValues) {
    DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, 18, "http://x");
    auto description = parse(descriptionText());
    // fillServiceTable returns 0 when every service in the table is found in the parsed
    // description.
    ASSERT_EQ(renderer::fillServiceTable(description.get(), "http://10.0.0.1:49152/description.xml"), 0);
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_AVT].VariableStrVal[18], "0");
}

// Records are filled in table order and the fill stops at the first service missing from the
// description, returning -107. Records before that one take the new UUID; the rest keep the
// fixture's kUuid.
TEST_F(ServiceTable, MissingServiceStopsTheFill) {
    std::string text = descriptionText("11111111-2222-4333-8444-555555555555");
    const std::string gcsType = "urn:schemas-upnp-org:service:RenderingControl:1";
    // find must locate the RenderingControl type in the description. If it returns npos, replace
    // throws instead of building the altered text.
    text.replace(text.find(gcsType), gcsType.size(), "urn:schemas-upnp-org:service:Other:1");
    auto description = parse(text);
    EXPECT_EQ(renderer::fillServiceTable(description.get(), "http://10.0.0.1:49152/description.xml"), -107);
    EXPECT_STREQ(tv_service_table[DMR_SERVICE_CMS].UDN, "uuid:11111111-2222-4333-8444-555555555555")
        << "records before the missing one are filled";
    EXPECT_EQ(std::string(tv_service_table[DMR_SERVICE_RCS].UDN), std::string("uuid:") + kUuid)
        << "the others stay as they were";
    // A document with no services at all fails the same way, with -107.
    EXPECT_EQ(renderer::fillServiceTable(parse("<root/>").get(), "http://x/"), -107);
}

}  // namespace
}  // namespace renderer_test
