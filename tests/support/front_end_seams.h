// What the settings, disk and game tests put in place of the rest of the
// front end: the data folder, whether the runtime has started, the notices
// and the open-file dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace seams {

// A fresh temporary data folder, removed again by clear_data_dir.
std::string make_data_dir();
void clear_data_dir();
void set_started(bool started);
// The notices shown since the last call, oldest first.
std::vector<std::string> take_notices();
// The completion of the dialog asked for since the last call; empty when
// none was asked for.
std::function<void(std::vector<std::string>)> take_dialog();
// What the last dialog asked for would have shown had it failed to open.
const std::string& dialog_notice();

}  // namespace seams
