// The close question's answer, and the setting as the page may ask for it.

#include "lib/close_behavior.h"
#include "lib/commands/kit.h"
#include "lib/handlers.h"

namespace ordalis {

Answer cmd_get_close_action(CommandContext&) { return json{{"action", close_action_text(close_action())}}; }

Answer cmd_resolve_close(CommandContext& ctx) {
  const std::string& text = ctx.args.text("action");
  CloseAction action;
  if (text == "tray") {
    action = CloseAction::kTray;
  } else if (text == "quit") {
    action = CloseAction::kQuit;
  } else {
    return fail("action 必须是 tray 或 quit");
  }
  if (ctx.args.flag("remember")) save_close_behavior(action);
  set_close_action(action);
  if (ctx.host) {
    if (action == CloseAction::kTray) {
      ctx.host->hide_main_window();
    } else {
      ctx.host->exit_app(0);
    }
  }
  return ok_reply();
}

}  // namespace ordalis
