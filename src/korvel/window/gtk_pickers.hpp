#pragma once
// GTK file choosers behind the bridge's picker operations. The operations are called on bridge
// threads; each request is handed to the GTK thread and the caller waits for the answer.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "korvel/app/pickers.hpp"

namespace korvel {

// Pickers whose dialogs belong to `parent`. While `alive` is false (the window has closed) every
// request answers "nothing chosen" at once instead of waiting for a dialog that never comes.
FilePickers gtk_pickers(GtkWindow* parent, std::shared_ptr<std::atomic<bool>> alive);

}  // namespace korvel
