/*
 * Sends each assertion report to the debugger as one line and keeps, under one mutex, the number
 * of reports and the latest expression, so that tests can read and reset both.
 */
#include "debugassert.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace qdebug {
namespace {

std::mutex g_reportMutex;
long g_nReportCount = 0;
// Reports are literals (#expr or fixed texts), so keeping the pointer is safe.
const char* g_pszLastExpression = "";

}  // namespace

void ReportAssertion(const char* expression, const char* file, int line) {
    char message[512];
    // A message that does not fit is cut to 511 characters, while the stored expression stays
    // whole.
    std::snprintf(message, sizeof(message), "%s(%d): Assertion failed: %s\n", file, line, expression);
    OutputDebugStringA(message);

    std::lock_guard<std::mutex> lock(g_reportMutex);
    ++g_nReportCount;
    g_pszLastExpression = expression;
}

long AssertionReportCount() {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    return g_nReportCount;
}

const char* LastAssertionExpression() {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    return g_pszLastExpression;
}

void ResetAssertionReports() {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    g_nReportCount = 0;
    g_pszLastExpression = "";
}

}  // namespace qdebug
