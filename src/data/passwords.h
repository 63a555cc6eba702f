#pragma once
// The passwords that opened protected tables, kept for the rest of the process: a table that
// was opened once is not asked for again, whichever data set opens it next.
#include "engine/table.h"

#include <string>

namespace kalvio::data {

// A password callback for the tables of `folder` that puts the process's memory before `ask`
// (the window's dialog). A password remembered for the table (by its canonical path) is given
// without asking. Otherwise `ask` is asked, and its answer is remembered at once; the engine
// asks again only when an answer was wrong, and then the table's remembered password is
// forgotten before `ask` is asked anew. So a wrong password does not stay, and one that stopped
// fitting (the file was protected anew) leads to a question again. Without `ask`: nullptr, as a
// protected table then cannot be opened at all.
PasswordCallback rememberingPasswords(const std::string& folder, PasswordCallback ask);

// Forgets every remembered password.
void forgetPasswords();

} // namespace kalvio::data
