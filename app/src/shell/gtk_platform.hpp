#pragma once
// The GTK implementations of the opener and the file dialogs.

#include <gtk/gtk.h>

#include "shell/dialogs.hpp"
#include "shell/opener.hpp"

namespace tarvo::app::shell {

class GtkOpener final : public Opener {
 public:
  bool open_url(std::string_view url) override;
  bool reveal(const std::filesystem::path& path) override;
  bool open_file(const std::filesystem::path& path) override;
};

class GtkDialogs final : public Dialogs {
 public:
  // Dialogs are modal to `parent` once it is set.
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::filesystem::path>)> done) override;
  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::filesystem::path>)> done) override;

 private:
  void open_on_main(const OpenDialogOptions& options, std::function<void(std::vector<std::filesystem::path>)> done);
  void save_on_main(const SaveDialogOptions& options, std::function<void(std::optional<std::filesystem::path>)> done);

  GtkWindow* parent_ = nullptr;
};

}  // namespace tarvo::app::shell
