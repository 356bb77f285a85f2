// The benchmark's peer for the launcher's window: the least a program does to show a page in a GTK
// window with a WebKit view. One window of the launcher's size, one view, the page at file://PATH
// (the status page as the launcher serves it, written by `window_start page`); it runs until it is
// killed. Nothing of this project is linked in, so it pays only for GTK and the engine.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: %s /ABSOLUTE/PAGE.html\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11,*");
  if (gtk_init_check(nullptr, nullptr) == FALSE) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 880);  // the launcher's window size
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  const std::string uri = std::string("file://") + argv[1];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
