-- Renders a stereo file through one plug-in on one track of an Ardour
-- session and exports the master bus, as a user's session would: the plug-in
-- before the fader, its latency compensated by Ardour, a 32-bit float WAV at
-- the session's rate, no dither, no normalising. Run by ardour7-lua (the
-- luasession tool) with the None (Dummy) backend on a session that
-- ardour7-new_session has just made. Everything comes from the environment:
--   KORVEL_SESSION   the session's folder; the session has the folder's name
--   KORVEL_LEFT, KORVEL_RIGHT   the input's two channels as mono WAV files
--   KORVEL_FRAMES    their length in frames; KORVEL_RATE their sample rate
--   KORVEL_TYPE      LXVST, LV2 or VST3; KORVEL_PLUGIN its name or unique id
--   KORVEL_PLUGIN_PRESET  optional: the plug-in's preset to start from, by name
--   KORVEL_SET       optional "index=value,..." for the plug-in's parameters,
--                    in Ardour's numbering and units (VST 2.4: 0 to 1)
--   KORVEL_EXPORT_PRESET  the id of the export preset to use
--   KORVEL_OUT       the folder to export into
-- Ardour's Lua has no file import without the editor, so the session file
-- is given the two sources and a whole-file region by hand, as a recording
-- leaves them, before it is loaded; the track then takes a copy of the
-- region, as the editor would place it. (Creating the session here too
-- would mean closing one session and loading another in one process, which
-- Ardour 7.3's luasession does not survive.)
local function need(name)
	local value = os.getenv(name)
	if value == nil or value == "" then
		error(name .. " is not set")
	end
	return value
end

local dir = need("KORVEL_SESSION")
-- The session takes its folder's name, as Ardour names its interchange folder.
local name = dir:match("([^/]+)/*$")
local rate = math.tointeger(tonumber(need("KORVEL_RATE")))
local frames = math.tointeger(tonumber(need("KORVEL_FRAMES")))

-- Ids of our own above the session's counter, which is moved past them.
local base = 1000000
local regionId = base + 3

local function copy(from, to)
	local i = assert(io.open(from, "rb"))
	local o = assert(io.open(to, "wb"))
	o:write(i:read("a"))
	i:close()
	o:close()
end

local function replace(text, what, with)
	local at, stop = text:find(what, 1, true)
	assert(at, "the session file has no " .. what)
	return text:sub(1, at - 1) .. with .. text:sub(stop + 1)
end

-- The two channels as two sources and one stereo whole-file region, fades
-- off (Ardour's default 64-frame fades would shape the
-- ends), and the session range over it. Positions and lengths are in
-- superclock ticks, 282240000 a second in Ardour 7.
local function addRegion()
	local ticks = 282240000 // rate
	assert(ticks * rate == 282240000, "no whole number of ticks per frame at " .. rate)
	local audio = dir .. "/interchange/" .. name .. "/audiofiles/"
	copy(need("KORVEL_LEFT"), audio .. "input-L.wav")
	copy(need("KORVEL_RIGHT"), audio .. "input-R.wav")

	local file = dir .. "/" .. name .. ".ardour"
	local f = assert(io.open(file, "rb"))
	local xml = f:read("a")
	f:close()
	xml = xml:gsub('id%-counter="%d+"', 'id-counter="' .. (base + 100) .. '"', 1)
	local function source(id, path)
		return string.format('<Source name="%s" type="audio" flags="" id="%d" '
			.. 'natural-position="a0" channel="0" origin="" gain="1"/>', path, id)
	end
	local function region(id, whole)
		return string.format('<Region name="input" muted="0" opaque="1" locked="0" '
			.. 'video-locked="0" automatic="0" whole-file="%d" import="1" external="0" '
			.. 'sync-marked="0" hidden="0" position-locked="0" valid-transients="0" start="a0" '
			.. 'length="a%d@a0" position="a0" sync-position="a0" ancestral-start="a0" '
			.. 'ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" '
			.. 'envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0" '
			.. 'fade-out-active="0" scale-amplitude="1" id="%d" type="audio" source-0="%d" '
			.. 'source-1="%d" master-source-0="%d" master-source-1="%d" channels="2"/>',
			whole, frames * ticks, id, base + 1, base + 2, base + 1, base + 2)
	end
	xml = replace(xml, "<Sources/>", "<Sources>" .. source(base + 1, "input-L.wav")
		.. source(base + 2, "input-R.wav") .. "</Sources>")
	xml = replace(xml, "<Regions/>", "<Regions>" .. region(regionId, 1) .. "</Regions>")
	xml = replace(xml, "<Locations/>", string.format('<Locations><Location id="%d" '
		.. 'name="session" start="a0" end="a%d" flags="IsSessionRange" locked="0" '
		.. 'timestamp="0" cue="0"/></Locations>', base + 5, frames * ticks))
	f = assert(io.open(file, "wb"))
	f:write(xml)
	f:close()
end

local function render()
	local ptype = ARDOUR.PluginType[need("KORVEL_TYPE")]
	assert(ptype, "unknown plug-in type " .. need("KORVEL_TYPE"))
	local plugin = need("KORVEL_PLUGIN")
	local tracks = Session:new_audio_track(2, 2, nil, 1, "Korvel",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert(tracks:size() == 1, "cannot add the track")
	local route = tracks:front()
	local whole = ARDOUR.RegionFactory.region_by_id(PBD.ID(tostring(regionId)))
	assert(not whole:isnil(), "the session has no input region")
	local playlist = route:playlist()
	playlist:add_region(ARDOUR.RegionFactory.clone_region(whole, true, false),
		Temporal.timepos_t(0), 1, false)
	assert(playlist:region_list():size() == 1, "the track has no region")

	local preset = os.getenv("KORVEL_PLUGIN_PRESET") or ""
	local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin, ptype, preset)
	if proc:isnil() then
		local listed = {}
		for info in ARDOUR.LuaAPI.list_plugins():iter() do
			if info.type == ptype then
				listed[#listed + 1] = string.format("'%s' (%s, %s)", info.name, info.unique_id, info.path)
			end
		end
		error(string.format("Ardour cannot load %s; it knows of this type: %s", plugin,
			#listed > 0 and table.concat(listed, ", ") or "nothing"))
	end
	-- Settings go in before the plug-in is on the track, as a session's do
	-- when it loads. Set while it runs, they would reach a limiter already
	-- running, whose gain then glides to them, and the render would depend
	-- on how many blocks Ardour ran before the change.
	for index, value in (os.getenv("KORVEL_SET") or ""):gmatch("(%d+)=([^,]+)") do
		assert(ARDOUR.LuaAPI.set_processor_param(proc, tonumber(index), tonumber(value)),
			"cannot set parameter " .. index)
	end
	assert(route:add_processor_by_index(proc, 0, nil, true) == 0, "the track refuses " .. plugin)
	-- Ardour switches the insert on from its process thread: the export
	-- waits until that has run.
	assert(ARDOUR.LuaAPI.wait_for_process_callback(16, 30000), "Ardour's engine does not run")

	local export = Session:simple_export()
	local exportPreset = need("KORVEL_EXPORT_PRESET")
	assert(export:set_preset(exportPreset), "no export preset " .. exportPreset)
	export:set_folder(need("KORVEL_OUT"))
	export:set_range(0, frames)
	assert(export:run_export(), "the export failed")
	print(string.format("exported: %s on the track, its latency %d",
		proc:to_insert():plugin(0):name(), proc:signal_latency()))
end

AudioEngine:set_backend("None (Dummy)", "", "")
addRegion()
assert(load_session(dir, name), "cannot load the session")
-- With a session loaded an error does not end luasession: it is caught,
-- told, and the process ends with a failure.
local ok, failure = pcall(render)
if not ok then
	print("Error: " .. tostring(failure))
end
io.stdout:flush()
close_session()
if not ok then
	os.exit(1)
end
quit()
