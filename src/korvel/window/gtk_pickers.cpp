/*
 * Opens GTK file choosers for callers on other threads and hands each answer back through a
 * promise. pick allocates a PickRequest, schedules open_picker on the default main context and
 * polls the future every 100 ms, giving up once alive turns false. On the GTK thread open_picker
 * builds a modal dialog. on_response answers from the dialog's result and destroys it, and
 * on_picker_destroy then answers empty and frees the request. The answered flag lets both paths
 * call reply while the promise is set only once.
 */
#include "korvel/window/gtk_pickers.hpp"

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace korvel {

namespace {

using Chosen = std::vector<std::string>;

enum class PickKind { Folder, AudioFiles };

// One open picker. Lives from the hop onto the GTK thread until its dialog is destroyed.
struct PickRequest {
    PickKind kind;
    std::filesystem::path start;
    GtkWindow* parent;
    std::shared_ptr<std::atomic<bool>> alive;
    std::promise<Chosen> answer;
    // Guards the promise: on_response replies and then destroys the dialog, so on_picker_destroy
    // replies a second time, and a second set_value would throw std::future_error.
    bool answered = false;

    void reply(Chosen chosen) {
        if (answered) return;
        answered = true;
        answer.set_value(std::move(chosen));
    }
};

// gtk_file_chooser_get_filenames returns a new list of owned strings, so each is copied into the
// result and freed, and the list itself is then freed.
Chosen chosen_files(GtkFileChooser* chooser) {
    Chosen out;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
        out.emplace_back(static_cast<char*>(n->data));
        g_free(n->data);
    }
    g_slist_free(names);
    return out;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<PickRequest*>(data);
    request->reply(response == GTK_RESPONSE_ACCEPT ? chosen_files(GTK_FILE_CHOOSER(dialog))
                                                   : Chosen{});
    // Destroying fires "destroy", which deletes the request, so nothing may touch it after this
    // line.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached when the window closes under an open picker: the caller then gets "nothing".
void on_picker_destroy(GtkWidget*, gpointer data) {
    auto* request = static_cast<PickRequest*>(data);
    request->reply({});
    // Once a dialog exists, this is the only place the request is freed.
    delete request;
}

void add_filters(GtkFileChooser* chooser) {
    GtkFileFilter* audio = gtk_file_filter_new();
    gtk_file_filter_set_name(audio, audio_filter_name().c_str());
    for (const auto& glob : audio_filter_patterns())
        gtk_file_filter_add_pattern(audio, glob.c_str());
    gtk_file_chooser_add_filter(chooser, audio);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files (*.*)");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
}

gboolean open_picker(gpointer data) {
    auto* request = static_cast<PickRequest*>(data);
    // The window closed before this hop ran, so no dialog will be built and no destroy handler
    // will free the request; it is answered empty and deleted here.
    if (!request->alive->load()) {
        request->reply({});
        delete request;
        return G_SOURCE_REMOVE;
    }
    const bool folder = request->kind == PickKind::Folder;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        folder ? "Choose a folder" : "Choose audio files", request->parent,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // A closing parent then destroys the dialog too, which reaches on_picker_destroy and answers
    // "nothing chosen".
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, request->start.c_str());
    if (!folder) {
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
        add_filters(chooser);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    // Both handlers share the request; response always comes first when the user answers, destroy
    // last in every case.
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_picker_destroy), request);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

// Runs on a bridge thread: hands the request to the GTK thread and waits for its answer.
Chosen pick(PickKind kind, const std::filesystem::path& start, GtkWindow* parent,
            const std::shared_ptr<std::atomic<bool>>& alive) {
    // A window already closed gets no request at all.
    if (!alive->load()) return {};
    auto* request = new PickRequest{kind, start, parent, alive, {}};
    auto answer = request->answer.get_future();
    g_main_context_invoke(nullptr, open_picker, request);
    // A closed window stops dispatching: the request may never be opened, so stop waiting then.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // The future is dropped here; a later reply still sets the value with nobody waiting,
        // which std::promise allows.
        if (!alive->load()) return {};
    }
    return answer.get();
}

}  // namespace

FilePickers gtk_pickers(GtkWindow* parent, std::shared_ptr<std::atomic<bool>> alive) {
    return {
        [parent, alive](const std::filesystem::path& start) -> std::optional<std::string> {
            auto chosen = pick(PickKind::Folder, start, parent, alive);
            // Cancel and a closed window both give an empty list, mapped to nullopt; a folder
            // chooser yields one name, taken from the front.
            if (chosen.empty()) return std::nullopt;
            return chosen.front();
        },
        [parent, alive](const std::filesystem::path& start) {
            return pick(PickKind::AudioFiles, start, parent, alive);
        },
    };
}

}  // namespace korvel
