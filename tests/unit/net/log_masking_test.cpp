// What the network code prints of remote answers: tokens masked, control characters escaped.
#include <gtest/gtest.h>

#include "loopback_http_server.h"
#include "net/cloud_client.h"
#include "net/field_extract.h"
#include "net/soap_client.h"

namespace {

// The loopback peer answers in one piece with a SOAP response whose Token element carries the
// secret; the test compares the parsed buffer with what reached stdout.
TEST(LogMasking, ARemoteScreensTokenIsNeverPrinted) {
    LoopbackHttpServer remote([](const std::string&) {
        return std::vector<std::string>{
            httpAnswer(200, "OK",
                       "<s:Envelope><s:Body><u:GetAuthorizationResponse><Token>SECRETTOKEN123</Token>"
                       "</u:GetAuthorizationResponse></s:Body></s:Envelope>")};
    });
    char token[40] = {};
    testing::internal::CaptureStdout();
    ASSERT_EQ(soapGetAuthorization("127.0.0.1", remote.port(), token, sizeof token), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(token, "SECRETTOKEN123");
    // The full token reaches the caller's buffer, but stdout shows only its first three characters
    // followed by asterisks.
    EXPECT_EQ(out.find("SECRETTOKEN123"), std::string::npos) << out;
    EXPECT_NE(out.find("SEC***"), std::string::npos) << out;
}

TEST(LogMasking, RemoteValuesAreEscaped) {
    char value[64] = {};
    testing::internal::CaptureStdout();
    ASSERT_EQ(getXmlValue("<Name>a\x1b[2J\nFAKE</Name>", "<Name>", "</Name>", value, sizeof value), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(value, "a\x1b[2J\nFAKE");  // the value itself is unchanged
    // In the log the escape byte appears as the four characters \x1b and the newline as \n, inside
    // val[...].
    EXPECT_NE(out.find("val[a\\x1b[2J\\nFAKE]"), std::string::npos) << out;
}

TEST(LogMasking, CloudTokensAreMaskedInPrettyPrintedAnswersToo) {
    const std::string answer =
        "{\n  \"result\" : { \"accessToken\" : \"eyJhbGc.TOPSECRET\" },\n  \"success\": false\n}";
    const std::string shown = maskedForLog(answer.c_str());
    // The pretty-printed spacing around the colon still matches, and only the value is replaced by
    // three asterisks.
    EXPECT_EQ(shown.find("TOPSECRET"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"accessToken\" : \"***\""), std::string::npos) << shown;
}

}  // namespace
