#include "host/script_dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ordalis::host {

namespace {

constexpr char kOk[] = "确定";
constexpr char kCancel[] = "取消";

struct OpenScriptDialog {
  Shell* shell;
  WebKitScriptDialog* request;
  GtkEntry* entry;  // prompt only
};

void answer_script_dialog(GtkDialog* box, gint response, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  if (response == GTK_RESPONSE_OK) {
    switch (webkit_script_dialog_get_dialog_type(open->request)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(open->request, TRUE); break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(open->entry));
        break;
      default: break;
    }
  }
  // Anything else (取消, Escape, the window's close button) leaves the
  // engine's answer: false for a confirm, null for a prompt.
  gtk_widget_destroy(GTK_WIDGET(box));
}

// The box had the keyboard; once the last one is gone the window and its
// web view take it back. Left to the window manager, or with none to the
// X server (which hands it to the root window), the web view may not get
// it: keys then go to whatever lies under the pointer, often nothing.
void give_focus_back(Shell& shell) {
  if (!shell.script_dialogs.empty() || shell.window == nullptr || shell.view == nullptr) return;
  GtkWidget* window = GTK_WIDGET(shell.window);
  if (gtk_widget_in_destruction(window) || !gtk_widget_get_visible(window)) return;
  gtk_window_present(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

void release_script_dialog(GtkWidget* box, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  auto& list = open->shell->script_dialogs;
  list.erase(std::remove(list.begin(), list.end(), box), list.end());
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  give_focus_back(*open->shell);
  delete open;
}

// Room the box keeps free on each side of it within the window.
constexpr int kDialogMargin = 48;

// A message may hold a long path with nowhere to break: it wraps anywhere,
// and no line is longer than the window leaves room for, so the box never
// grows wider than the window (nor off the screen).
void wrap_within(GtkMessageDialog* box, GtkWindow* parent) {
  int width = 0;
  if (parent != nullptr) gtk_window_get_size(parent, &width, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(box)));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    GtkLabel* label = GTK_LABEL(l->data);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // A hyphen at such a break would read as part of the path.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(label, attrs);
    pango_attr_list_unref(attrs);
    if (width <= 2 * kDialogMargin) continue;
    PangoFontMetrics* metrics =
        pango_context_get_metrics(gtk_widget_get_pango_context(GTK_WIDGET(label)), nullptr, nullptr);
    const int char_width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
    pango_font_metrics_unref(metrics);
    if (char_width <= 0) continue;
    const int fits = (width - 2 * kDialogMargin) / char_width;
    const int chars = gtk_label_get_max_width_chars(label);
    if (chars < 0 || chars > fits) gtk_label_set_max_width_chars(label, fits);
  }
  g_list_free(children);
}

// Share of the screen's height that the box may take before its text
// scrolls: a removal that failed for many long paths names them all, and
// a box taller than the screen would hide its own buttons.
constexpr double kMaxScreenShare = 2.0 / 3.0;
// What the box needs beside its text: the title bar, the margins and the
// row of buttons.
constexpr int kDialogFrame = 120;

// Puts the message's text into a scrolled area no taller than the box's
// share of the screen allows; a short text keeps its natural height, so
// the box looks as before.
void scroll_within(GtkMessageDialog* box, GtkWindow* parent) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(box));
  GdkWindow* near = parent != nullptr ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor =
      near != nullptr ? gdk_display_get_monitor_at_window(display, near) : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int room = static_cast<int>(area.height * kMaxScreenShare) - kDialogFrame;
  if (room <= 0) return;
  GtkContainer* message = GTK_CONTAINER(gtk_message_dialog_get_message_area(box));
  GList* children = gtk_container_get_children(message);
  for (GList* l = children; l != nullptr; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    GtkWidget* label = GTK_WIDGET(l->data);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(scroller);
    gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(scrolled, TRUE);
    gtk_scrolled_window_set_propagate_natural_height(scrolled, TRUE);
    gtk_scrolled_window_set_max_content_height(scrolled, room);
    g_object_ref(label);
    gtk_container_remove(message, label);
    gtk_container_add(GTK_CONTAINER(scroller), label);
    g_object_unref(label);
    gtk_box_pack_start(GTK_BOX(message), scroller, TRUE, TRUE, 0);
    gtk_box_reorder_child(GTK_BOX(message), scroller, 0);
    break;  // the first label is the message; a prompt's entry stays below it
  }
  g_list_free(children);
}

gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // A WebDriver session answers the page's boxes through the engine's own
  // dialog, the only one it can reach; a person never runs that mode.
  if (shell->automation) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // The page keeps nothing that leaving could lose, and the one way off
    // it is the host loading it again after a crash: leave at once.
    webkit_script_dialog_confirm_set_confirmed(request, TRUE);
    return TRUE;
  }
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* box = gtk_message_dialog_new(shell->window, flags,
                                          type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(box), std::string(shell->config.product_name).c_str());
  wrap_within(GTK_MESSAGE_DIALOG(box), shell->window);
  scroll_within(GTK_MESSAGE_DIALOG(box), shell->window);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(box), kCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), kOk, GTK_RESPONSE_OK);
  const GtkResponseType answer = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
  gtk_dialog_set_default_response(GTK_DIALOG(box), answer);
  GtkEntry* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = GTK_ENTRY(gtk_entry_new());
    const char* initial = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(entry, initial != nullptr ? initial : "");
    gtk_entry_set_activates_default(entry, TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), GTK_WIDGET(entry));
  } else {
    // The focused button is what Enter presses, whatever the default.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), answer));
  }
  auto* open = new OpenScriptDialog{shell, webkit_script_dialog_ref(request), entry};
  shell->script_dialogs.push_back(box);
  g_signal_connect(box, "response", G_CALLBACK(answer_script_dialog), open);
  g_signal_connect(box, "destroy", G_CALLBACK(release_script_dialog), open);
  gtk_widget_show_all(box);
  // The keyboard goes to the box, also where no window manager hands it over.
  gtk_window_present(GTK_WINDOW(box));
  return TRUE;
}
}  // namespace

void attach_script_dialogs(WebKitWebView* view, Shell& shell) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_script_dialog), &shell);
}

void close_script_dialogs(Shell& shell) {
  for (GtkWidget* box : std::vector<GtkWidget*>(shell.script_dialogs)) gtk_widget_destroy(box);
}

}  // namespace ordalis::host
