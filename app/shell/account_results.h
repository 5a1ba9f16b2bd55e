// Results of the platform's account calls that the account pages tell
// apart (the SDK interface's refusal codes).
#pragma once

#include "sdk/interface/sdk_result_codes.h"

constexpr int kAccountUserTaken = 0x700014;
constexpr int kAccountUserUnknown = 0x700015;
constexpr int kAccountCaptchaWrong = 0x700017;
constexpr int kAccountEmailMalformed = 0x70001A;
constexpr int kAccountSmsUnavailable = 0x70001B;
constexpr int kAccountUserMobileMismatch = 0x70001C;
constexpr int kAccountUserEmailMismatch = 0x700020;
constexpr int kAccountEmailUnverified = 0x700021;
constexpr int kAccountMailUnavailable = 0x700022;
constexpr int kAccountPlatformInternal = 0x700027;
constexpr int kAccountPlatformError = 0x700036;
// The request went out and was never answered: the platform may have done
// what it asked, so the page never says it failed.
constexpr int kAccountNoAnswer = SDK_ERR_NO_ANSWER;
constexpr const char* kAccountRegisteredUnknown = "结果未知,账号可能已注册";
constexpr const char* kPasswordResetUnknown = "结果未知,密码可能已修改";
constexpr const char* kMessageSentUnknown = "结果未知,信息可能已发送";
