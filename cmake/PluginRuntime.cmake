# What every plug-in library links besides its own code, to keep its runtime
# needs to the C and mathematics libraries of older systems.
#   KORVEL_PLUGIN_RUNTIME_SOURCES: extra sources compiled into each plug-in
#   KORVEL_PLUGIN_LINK_OPTIONS:    extra link options for each plug-in
set(KORVEL_PLUGIN_RUNTIME_SOURCES "")
set(KORVEL_PLUGIN_LINK_OPTIONS "")
