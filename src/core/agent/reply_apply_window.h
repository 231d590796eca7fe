#pragma once
// What the reply-apply actions (ReplyApplyActions) need of the window: the
// editor, the transcript with its button bars, the explorer, the open file,
// the session and the problem panels. The main window implements it; tests
// use a recording fake. UI thread only.
#include <QString>
#include <functional>
#include <vector>

namespace zelo::assist {
class EditorPort;
}

namespace zelo::agent {

// How a transcript button looks: its label and colour, and whether it still
// reacts to a press.
struct ButtonLook {
  QString label;
  QString colour;
  bool enabled = true;
  bool operator==(const ButtonLook&) const = default;
};

struct BarButton {
  ButtonLook look;
  // Runs on the UI thread with the button's id at each press.
  std::function<void(int id)> on_press;
};

class ReplyApplyWindow {
 public:
  virtual ~ReplyApplyWindow() = default;

  // --- the editor ---
  // The editor's text and cursor; nothing before the layout built it.
  virtual assist::EditorPort* editor() = 0;
  // Colours the editor's text again and redraws its gutter.
  virtual void recolour_editor() = 0;
  // Marks the editor's lines `first`..`last` (from 1) as the last change for
  // 6 seconds, scrolls there and puts the cursor at its start; focuses the
  // editor when asked.
  virtual void highlight_editor_lines(int first, int last, bool focus) = 0;
  // The toolbar's Auto-Apply switch.
  virtual bool auto_apply_enabled() const = 0;

  // --- the transcript ---
  virtual void write_chat(const QString& text, const QString& tag) = 0;
  // A bar of buttons at the transcript's end on `background`; the ids of
  // its buttons in order (empty without a transcript). The view goes to the
  // end when it showed the end, or always with `scroll_to_end`.
  virtual std::vector<int> add_button_bar(const QString& background, std::vector<BarButton> buttons,
                                          bool scroll_to_end) = 0;
  // Changes a button's look; nothing when it is gone.
  virtual void set_button(int id, const ButtonLook& look) = 0;

  // --- the window ---
  virtual void refresh_sidebar() = 0;
  // Opens `path` in the editor (the open file is read again).
  virtual void open_file(const QString& path) = 0;
  virtual void save_session() = 0;
  // Drops the chat's last request and reply as the chat's owner decides
  // (Edit > Undo's change: it says why when it may not now) and saves the
  // session when it did; true then.
  virtual bool drop_last_exchange() = 0;
  // A runtime problem row and the debug console's entry; false without the
  // panels (nothing shown then).
  virtual bool add_problem(const QString& severity, const QString& message, const QString& file, int line) = 0;
  virtual void add_debug_message(const QString& message, const QString& level) = 0;
  // The chat's problem fan-out (terminal panel, problems, transcript).
  virtual void add_problem_message(const QString& text, const QString& severity) = 0;
};

}  // namespace zelo::agent
