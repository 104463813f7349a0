// The toolkit's own message dialogs on the display. They are native dialogs,
// not windows of the program's list, so tests reach them through GTK, looked
// up at run time (the tests are not built against GTK's headers).
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

namespace gtkboxes {

template <typename F>
F Gtk(const char* name)
{
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Every message dialog GTK holds as a top-level window; visibleOnly leaves
// out those not shown.
inline std::vector<void*> MessageDialogs(bool visibleOnly)
{
  struct List {
    void* data;
    List* next;
    List* prev;
  };
  static auto toplevels = Gtk<List* (*)()>("gtk_window_list_toplevels");
  static auto freeList = Gtk<void (*)(List*)>("g_list_free");
  static auto dialogType = Gtk<unsigned long (*)()>("gtk_message_dialog_get_type");
  static auto isA = Gtk<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
  static auto visible = Gtk<int (*)(void*)>("gtk_widget_get_visible");
  std::vector<void*> found;
  if (!toplevels || !freeList || !dialogType || !isA || !visible)
    return found;
  List* all = toplevels();
  for (List* l = all; l; l = l->next)
    if (isA(l->data, dialogType()) && (!visibleOnly || visible(l->data)))
      found.push_back(l->data);
  freeList(all);
  return found;
}

// The message dialog of that title on the display, or null; active: only one
// that has the keyboard.
inline void* ShownBox(const char* title, bool active)
{
  static auto titleOf = Gtk<const char* (*)(void*)>("gtk_window_get_title");
  static auto isActive = Gtk<int (*)(void*)>("gtk_window_is_active");
  if (!titleOf || !isActive)
    return nullptr;
  for (void* box : MessageDialogs(true)) {
    const char* t = titleOf(box);
    if (t && std::string(t) == title && (!active || isActive(box)))
      return box;
  }
  return nullptr;
}

}  // namespace gtkboxes
