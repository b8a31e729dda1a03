/*
 * Wraps text in single quotes and turns each embedded quote into close, escaped quote, reopen, so
 * the shell reads one literal word.
 */
#include "core/i-shell.h"

namespace corvel {

String shellQuote(const String& text) {
    String quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    for (char c : text) {
        // Example: it's becomes 'it'\''s', and the shell joins the three pieces back into it's.
        if (c == '\'')
            quoted.std::string::append("'\\''");
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

}  // namespace corvel
