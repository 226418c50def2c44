/*
 * Checks GetErrorMsg against its whole code table. Each known code maps to a fixed message, and
 * any other code, such as -1, 0 or the gap at 110, falls back to one shared unknown-error text. A
 * lookup also prints its code to standard output.
 */
#include "net/cast_messages.h"

#include <gtest/gtest.h>

namespace {

TEST(CastMessages, WholeTable) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {102, "Error:102  投屏码为空!"},
        {103, "Error:103  解析投屏码错误!"},
        {104, "Error:104  无法连接服务器,网络异常!"},
        {105, "Error:105  投屏码错误!"},
        {106, "Error:106  获取token失败,检查网络!"},
        {107, "Error:107  设置认证失败!"},
        {108, "Error:108  获取镜像端口失败!"},
        {109, "Error:109  获取RAOP端口失败!"},
        {111, "Error:111  生成二维码失败!"},
        {201, "Error:201  未连接!"},
        {202, "Error:202  正在连接中!"},
        {203, "Error:203  当前正在投屏中!"},
        {210, "Error:  发送辅流失败!"},
        {211, "Error:  镜像呼叫失败!"},
        {212, "Error:  音频采集失败!"},
        {-1, "未知错误,请尝试重启!"},
        {0, "未知错误,请尝试重启!"},
        {110, "未知错误,请尝试重启!"},
    };
    // The code is streamed into each failure message, so a mismatch names the entry that failed.
    for (const Case& c : cases) EXPECT_STREQ(GetErrorMsg(c.code), c.text) << c.code;

    testing::internal::CaptureStdout();
    GetErrorMsg(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetErrorMsg errorcode = -1.\n");
}

}  // namespace
