#include "tavrin_windows/config_dialog.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/library/library_log.hpp"
#include "tavrin_windows/config_dialog_build.hpp"
#include "tavrin_windows/config_dialog_model.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavrin_windows::config_dialog {
namespace {

using tavrin_core::settings::Rgb;
using tavrin_core::settings::Settings;

constexpr std::string_view TARGET = "tavrin_windows::config_dialog";

// Our controls get their sizes from the layout, so the theme's minimum sizes
// and vertical padding go; the font is the dialog's own. Scoped to the
// dialog's window, so messages and the colour chooser keep the system's look.
constexpr char CSS_CLASS[] = "tavrin-settings";

std::string dialog_css(double dpi) {
    const std::int32_t pad = scale(4, dpi);
    return fmt::format(
        "window.{0} {{ font-family: \"{1}\", sans-serif; font-size: {2}px; }}\n"
        ".{0} button, .{0} entry, .{0} combobox button {{ min-height: 0; min-width: 0; padding-top: 0; "
        "padding-bottom: 0; padding-left: {3}px; padding-right: {3}px; }}\n"
        ".{0} checkbutton {{ padding: 0; }}\n"
        ".{0} check {{ margin-left: 0; }}\n",
        CSS_CLASS, FONT_FAMILY, scale(FONT_HEIGHT, dpi), pad);
}

// A chooser channel (0 to 1) as an 8-bit one.
std::uint8_t channel(double unit) {
    return static_cast<std::uint8_t>(std::clamp(std::round(unit * 255.0), 0.0, 255.0));
}

// A text longer than its control is cut at the control's edge. The fixed
// layout asks for its children's natural widths, so a long text would
// otherwise widen the window.
void cut_to_fit(GtkWidget* label) {
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
}

// What a control reports, as the dialog manager would name it.
enum class Event { Ok, Cancel, Clicked, Close };

// The controls of one row, beside its model row.
struct RowWidgets {
    GtkWidget* field = nullptr;   // check box, text box or drop-down list
    GtkWidget* choose = nullptr;  // colour rows only
    GtkWidget* reset = nullptr;   // colour rows only
};

// The title of the message shown when the settings of an OK cannot be stored.
constexpr char SAVE_FAILED_TITLE[] = "Cannot save settings";

// A modal error message over `owner` with one OK button, as the dialog's
// other messages; returns when the user has closed it.
void run_error_message(GtkWidget* owner, const std::string& title, const std::string& text) {
    GtkWidget* message = gtk_message_dialog_new(GTK_WINDOW(owner), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(message), title.c_str());
    // GTK 3 message dialogs show no icon of their own.
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_widget_show(icon);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(message), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(message);
    gtk_window_present(GTK_WINDOW(message));
    gtk_dialog_run(GTK_DIALOG(message));
    gtk_widget_destroy(message);
}

class SettingsDialog {
public:
    SettingsDialog(DialogModel model, double dpi, const SaveSettings& save)
        : model_(std::move(model)), dpi_(dpi), save_(save) {}
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;
    ~SettingsDialog();

    std::expected<void, std::string> build();
    // Runs until OK with valid fields, Cancel, Esc or close; gives the result.
    std::optional<Settings> run();

    void on_event(Event event, GtkWidget* control);

private:
    GtkWidget* place(GtkWidget* widget, const Box& box);
    GtkWidget* add_label(const Control& control);
    GtkWidget* add_button(const Control& control);
    GtkWidget* add_text_box(const Control& control);
    RowWidgets add_row(const Row& row);
    GtkWidget* initial_focus() const;

    void apply();
    void choose_color(std::size_t row);
    void reset_color(std::size_t row);
    void show_message(const InvalidField& invalid);
    void end();

    DialogModel model_;
    double dpi_;
    const SaveSettings& save_;
    GtkCssProvider* css_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    std::vector<RowWidgets> rows_;
    GtkWidget* ok_ = nullptr;
    GtkWidget* cancel_ = nullptr;
    // The colour chooser is one per dialog: it opens on the colour last
    // picked in it (black at first), not on the row's, and keeps its custom
    // colours while it lives (GTK also remembers them in the user's settings).
    GtkWidget* chooser_ = nullptr;
    Rgb chooser_color_{};
    GMainLoop* loop_ = nullptr;
    std::optional<Settings> result_;
};

void on_clicked(GtkButton* button, gpointer self) {
    static_cast<SettingsDialog*>(self)->on_event(Event::Clicked, GTK_WIDGET(button));
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self) {
    static_cast<SettingsDialog*>(self)->on_event(Event::Close, window);
    return TRUE;
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* key, gpointer self) {
    auto* dialog = static_cast<SettingsDialog*>(self);
    switch (key->keyval) {
        case GDK_KEY_Escape:
            dialog->on_event(Event::Cancel, window);
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: {
            // A push button with the focus is pressed itself, as a dialog
            // manager does; anywhere else (check boxes, text boxes, lists)
            // Enter is OK.
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
            if (focus != nullptr && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
            dialog->on_event(Event::Ok, window);
            return TRUE;
        }
        default: return FALSE;
    }
}

SettingsDialog::~SettingsDialog() {
    if (chooser_ != nullptr) gtk_widget_destroy(chooser_);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (css_ != nullptr) {
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_));
        g_object_unref(css_);
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    // The windows go now, not when the caller next talks to the server.
    gdk_display_flush(gdk_display_get_default());
}

GtkWidget* SettingsDialog::place(GtkWidget* widget, const Box& box) {
    const Box pixels = scale(box, dpi_);
    gtk_widget_set_size_request(widget, pixels.width, pixels.height);
    gtk_fixed_put(GTK_FIXED(fixed_), widget, pixels.x, pixels.y);
    return widget;
}

GtkWidget* SettingsDialog::add_label(const Control& control) {
    GtkWidget* label = gtk_label_new(control.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    cut_to_fit(label);
    return place(label, control.box);
}

GtkWidget* SettingsDialog::add_button(const Control& control) {
    GtkWidget* button = place(gtk_button_new_with_label(control.text.c_str()), control.box);
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), this);
    return button;
}

GtkWidget* SettingsDialog::add_text_box(const Control& control) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), control.text.c_str());
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
    return place(entry, control.box);
}

RowWidgets SettingsDialog::add_row(const Row& row) {
    struct Add {
        SettingsDialog& dialog;
        RowWidgets operator()(const CheckRow& row) const {
            GtkWidget* check = gtk_check_button_new_with_label(row.check_box.text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), row.checked ? TRUE : FALSE);
            cut_to_fit(gtk_bin_get_child(GTK_BIN(check)));
            return {dialog.place(check, row.check_box.box)};
        }
        RowWidgets operator()(const ColorRow& row) const {
            dialog.add_label(row.label);
            GtkWidget* field = dialog.add_text_box(row.text_box);
            GtkWidget* choose = dialog.add_button(row.choose);
            return {field, choose, dialog.add_button(row.reset)};
        }
        RowWidgets operator()(const ChoiceRow& row) const {
            dialog.add_label(row.label);
            GtkWidget* list = gtk_combo_box_text_new();
            for (const ChoiceItem& item : row.items) {
                gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list), item.label.c_str());
            }
            gtk_combo_box_set_active(GTK_COMBO_BOX(list), row.selection ? static_cast<gint>(*row.selection) : -1);
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(list));
            for (GList* cell = cells; cell != nullptr; cell = cell->next) {
                g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", 1, nullptr);
            }
            g_list_free(cells);
            return {dialog.place(list, row.list)};
        }
        RowWidgets operator()(const NumberRow& row) const {
            dialog.add_label(row.label);
            return {dialog.add_text_box(row.text_box)};
        }
    };
    return std::visit(Add{*this}, row);
}

GtkWidget* SettingsDialog::initial_focus() const {
    const InitialFocus& focus = model_.focus;
    switch (focus.target) {
        case FocusTarget::ChooseButton: return rows_[focus.row].choose;
        case FocusTarget::CheckBox:
        case FocusTarget::DropDown:
        case FocusTarget::NumberBox: return rows_[focus.row].field;
        case FocusTarget::Ok: break;
    }
    return ok_;
}

std::expected<void, std::string> SettingsDialog::build() {
    css_ = gtk_css_provider_new();
    GError* error = nullptr;
    const std::string css = dialog_css(dpi_);
    if (!gtk_css_provider_load_from_data(css_, css.data(), static_cast<gssize>(css.size()), &error)) {
        std::string message = fmt::format("Cannot set the dialog's style: {}", error->message);
        g_error_free(error);
        return std::unexpected(std::move(message));
    }
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), model_.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), CSS_CLASS);
    fixed_ = gtk_fixed_new();
    gtk_widget_set_size_request(fixed_, scale(model_.client_width, dpi_), scale(model_.client_height, dpi_));
    gtk_container_add(GTK_CONTAINER(window_), fixed_);

    for (const Row& row : model_.rows) rows_.push_back(add_row(row));
    if (model_.empty_label) add_label(*model_.empty_label);
    add_label(model_.version);
    add_label(model_.notice);
    ok_ = add_button(model_.ok);
    cancel_ = add_button(model_.cancel);

    // Tab goes in the order the controls were made, not by their places.
    GList* chain = nullptr;
    for (const RowWidgets& row : rows_) {
        for (GtkWidget* widget : {row.field, row.choose, row.reset}) {
            if (widget != nullptr) chain = g_list_append(chain, widget);
        }
    }
    chain = g_list_append(chain, ok_);
    chain = g_list_append(chain, cancel_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(fixed_), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);

    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    gtk_widget_grab_focus(initial_focus());
    return {};
}

std::optional<Settings> SettingsDialog::run() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    gtk_widget_show_all(window_);
    // Without a window manager nothing else gives the window the keyboard.
    gtk_window_present(GTK_WINDOW(window_));
    g_main_loop_run(loop_);
    return std::move(result_);
}

void SettingsDialog::on_event(Event event, GtkWidget* control) {
    switch (event) {
        case Event::Ok: return apply();
        case Event::Cancel:
        case Event::Close: return end();
        case Event::Clicked: break;
    }
    if (control == ok_) return apply();
    if (control == cancel_) return end();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (control == rows_[i].choose) return choose_color(i);
        if (control == rows_[i].reset) return reset_color(i);
    }
}

void SettingsDialog::apply() {
    // The model takes the controls' state as the user left it.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        GtkWidget* field = rows_[i].field;
        std::visit(
            [&](auto& row) {
                using R = std::decay_t<decltype(row)>;
                if constexpr (std::is_same_v<R, CheckRow>) {
                    row.checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(field)) != FALSE;
                } else if constexpr (std::is_same_v<R, ChoiceRow>) {
                    const gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(field));
                    row.selection = active >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(active))
                                                : std::nullopt;
                } else {
                    row.text_box.text = gtk_entry_get_text(GTK_ENTRY(field));
                }
            },
            model_.rows[i]);
    }
    auto settings = config_dialog::apply(model_.rows);
    if (!settings) return show_message(settings.error());
    result_ = std::move(*settings);
    // The person who pressed OK learns here, over the dialog, that nothing was kept.
    if (auto saved = save_(*result_); !saved) run_error_message(window_, SAVE_FAILED_TITLE, saved.error());
    end();
}

void SettingsDialog::show_message(const InvalidField& invalid) {
    run_error_message(window_, invalid.caption, invalid.message);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(rows_[invalid.row].field);
}

void SettingsDialog::choose_color(std::size_t row) {
    if (chooser_ == nullptr) {
        chooser_ = gtk_color_chooser_dialog_new("Color", GTK_WINDOW(window_));
        gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser_), FALSE);
        gtk_window_set_modal(GTK_WINDOW(chooser_), TRUE);
    }
    // Each time it opens on its palette and on its own colour, not the row's.
    g_object_set(chooser_, "show-editor", FALSE, nullptr);
    const GdkRGBA start{chooser_color_.r / 255.0, chooser_color_.g / 255.0, chooser_color_.b / 255.0, 1.0};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser_), &start);
    gtk_widget_show(chooser_);
    gtk_window_present(GTK_WINDOW(chooser_));
    const gint response = gtk_dialog_run(GTK_DIALOG(chooser_));
    gtk_widget_hide(chooser_);
    if (response == GTK_RESPONSE_OK) {
        GdkRGBA picked{};
        gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser_), &picked);
        chooser_color_ = {channel(picked.red), channel(picked.green), channel(picked.blue)};
        gtk_entry_set_text(GTK_ENTRY(rows_[row].field), tavrin_core::settings::format_color(chooser_color_).c_str());
    }
    gtk_window_present(GTK_WINDOW(window_));
}

void SettingsDialog::reset_color(std::size_t row) {
    const std::string text = tavrin_core::settings::format_color(std::get<ColorRow>(model_.rows[row]).default_color);
    gtk_entry_set_text(GTK_ENTRY(rows_[row].field), text.c_str());
}

void SettingsDialog::end() { g_main_loop_quit(loop_); }

// The screen's dots per inch as the toolkit sees them (Xft.dpi), 96 when it
// has none.
double screen_dpi() {
    gtk_settings_get_default();  // sets the screen's resolution from Xft.dpi
    const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    return std::isfinite(dpi) && dpi > 0 ? dpi : 96.0;
}

std::expected<std::optional<Settings>, std::string> show_settings_dialog(
    std::string_view face_name, std::string_view version, std::string_view notice,
    std::span<const tavrin_core::settings::SettingDef> schema, const Settings& current, const SaveSettings& save) {
    // The colour chooser's custom colours belong to this dialog alone; GTK would
    // keep them in the user's settings for every program.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // GTK and GLib report into the program's log, not past it onto standard error.
    platform::svglib::route_library_log();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            return std::unexpected(std::string("GTK could not be initialised: cannot open display"));
        }
        return std::unexpected(fmt::format("GTK could not be initialised: cannot open display {}", display));
    }
    SettingsDialog dialog(DialogModel::build(face_name, version, notice, schema, current), screen_dpi(), save);
    if (auto built = dialog.build(); !built) return std::unexpected(built.error());
    return dialog.run();
}

constexpr Module MODULE{show_settings_dialog};

}  // namespace
}  // namespace tavrin_windows::config_dialog

// What the loader reads first: the build this module belongs to.
extern "C" __attribute__((visibility("default"))) const char tavrin_config_dialog_build[] = TAVRIN_CONFIG_DIALOG_BUILD;

extern "C" __attribute__((visibility("default"))) const tavrin_windows::config_dialog::Module*
tavrin_config_dialog_module(const platform::log::Sink& program_log) {
    // The module's copy of the logger is never configured: the program's takes its records.
    platform::log::forward_to(&program_log);
    platform::log::debug(tavrin_windows::config_dialog::TARGET, "Settings dialog module of build {} loaded",
                         tavrin_config_dialog_build);
    return &tavrin_windows::config_dialog::MODULE;
}
static_assert(std::is_same_v<decltype(tavrin_config_dialog_module), tavrin_windows::config_dialog::ModuleEntry>);
