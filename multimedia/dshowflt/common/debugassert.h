// Debug assertion reports: the failed expression, the source file and the
// line go to the debugger. A report never ends the process or the call; the
// code goes on along its error path. Release builds (NDEBUG) report nothing.
#pragma once

namespace qdebug {

// Writes one report; used through the macros below.
void ReportAssertion(const char* expression, const char* file, int line);

// Test hook: the number of reports since the last reset, and the expression
// text of the latest one ("" when there was none).
long AssertionReportCount();
const char* LastAssertionExpression();
void ResetAssertionReports();

}  // namespace qdebug

#ifdef NDEBUG
#define QASSERT(expr) ((void)0)
#define QASSERT_REPORT(text) ((void)0)
#else
// Reports `expr` as written when it is false.
#define QASSERT(expr) ((expr) ? (void)0 : ::qdebug::ReportAssertion(#expr, __FILE__, __LINE__))
// Reports `text` unconditionally, for error paths that have no expression to test.
#define QASSERT_REPORT(text) ::qdebug::ReportAssertion((text), __FILE__, __LINE__)
#endif
