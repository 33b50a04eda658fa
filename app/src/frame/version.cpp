#include "frame/version.hpp"
