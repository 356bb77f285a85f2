#include "download/progress.hpp"

namespace rz::download {

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::checking:
      return "checking";
    case Phase::downloading:
      return "downloading";
    case Phase::installing:
      return "installing";
  }
  return "checking";
}

}  // namespace rz::download
