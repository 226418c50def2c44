/*
 * Maps the numeric error codes of the casting flow to fixed status-line texts. A code outside the
 * table gets the shared unknown-error text and a console diagnostic.
 */
#include "net/cast_messages.h"

#include "base/console_print.h"

const char* GetErrorMsg(int errorCode) {
    switch (errorCode) {
        case 102:
            return "Error:102  投屏码为空!";
        case 103:
            return "Error:103  解析投屏码错误!";
        case 104:
            return "Error:104  无法连接服务器,网络异常!";
        case 105:
            return "Error:105  投屏码错误!";
        case 106:
            return "Error:106  获取token失败,检查网络!";
        case 107:
            return "Error:107  设置认证失败!";
        case 108:
            return "Error:108  获取镜像端口失败!";
        case 109:
            return "Error:109  获取RAOP端口失败!";
        case 111:
            return "Error:111  生成二维码失败!";
        case 201:
            return "Error:201  未连接!";
        case 202:
            return "Error:202  正在连接中!";
        case 203:
            return "Error:203  当前正在投屏中!";
        case 210:
            return "Error:  发送辅流失败!";
        case 211:
            return "Error:  镜像呼叫失败!";
        case 212:
            return "Error:  音频采集失败!";
        // Any code not listed, 0 and -1 included, lands here, so a caller always receives a
        // non-null text.
        default:
            consolePrint("GetErrorMsg errorcode = %d.", errorCode);
            return kUnknownErrorText;
    }
}
