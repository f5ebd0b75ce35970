// Where the hub listens: every module, pane and tool connects here.
#pragma once

constexpr char kHvoSocketPath[] = "/usr/local/Vantrel/hvo/var/hvodsocket";
