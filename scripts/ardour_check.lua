-- ardour_check.lua MODE SESSION_DIR SESSION_NAME ...: the steps of scripts/ardour_check.sh,
-- each one run of ardour7-lua on Ardour's Dummy backend (no audio device, no GUI).
--
--   record DIR NAME RATE SECONDS
--       a new session with a stereo track "input" holding one recorded stereo region (the
--       caller then writes the test signal into the region's two source files)
--   setup DIR NAME URI [strict=0|1] [strict_after=0|1] [outputs=N] [pins=0|1]
--         [lead=FRAMES] [params=INDEX:VALUE,...]
--       puts the plug-in URI first on the track, with the track's strict I/O as given before
--       the insert (Ardour's add-track dialog sets it on for new tracks) and, with
--       strict_after, changed after it; outputs=N customises the insert to N outputs, as the
--       pin dialog's manual configuration does; pins=1 then connects plug-in output pin i to
--       track channel i, which Ardour does not do for the added outputs. lead moves the region
--       that many frames after the session start. params sets controls by Ardour's parameter
--       index (the plug-in's control ports in port order, the latency port being 0). The
--       track's outputs go one to one to a master bus with as many channels, both panners
--       bypassed, so the export holds each output as it left the track. Saves the session.
--   export DIR NAME PRESET_ID FROM TO
--       exports the master bus, frames FROM to TO, with the export preset PRESET_ID, into
--       DIR/export (Ardour's freewheeling export: pre-roll, latency compensation)
--   bounce DIR NAME LIST [params=INDEX:VALUE,...]
--       bounces the track's region through the track up to its outputs (Track:bounce_range,
--       latency compensated, not freewheeling) and writes the bounced files' paths to LIST;
--       params are set just before the bounce
--
-- Each mode prints the lines starting "check:" that the shell script reads.

local mode, dir, name = arg[1], arg[2], arg[3]
local audio = ARDOUR.DataType("audio")

local function options(from)
  local o = {}
  for i = from, #arg do
    local key, value = arg[i]:match("^([%w_]+)=(.*)$")
    assert(key, "not KEY=VALUE: " .. arg[i])
    o[key] = value
  end
  return o
end

local function region_of(track)
  local region
  for r in track:playlist():region_list():iter() do region = r end
  assert(region, "the track has no region")
  return region
end

local function set_params(proc, list)
  for index, value in (list or ""):gmatch("(%d+):([^,]+)") do
    assert(ARDOUR.LuaAPI.set_processor_param(proc, tonumber(index), tonumber(value)),
           "cannot set parameter " .. index)
  end
end

local function describe(track, insert)
  local function map_text(map, n)
    local t = {}
    for i = 0, n - 1 do
      local to = map:get(audio, i)
      t[#t + 1] = (to < 1024) and tostring(to + 1) or "-"
    end
    return table.concat(t, " ")
  end
  print(string.format("check: strict=%s track_outputs=%d insert=%d/%d plugin=%d/%d latency=%d pins=%s",
    tostring(track:strict_io()), track:n_outputs():n_audio(), insert:input_streams():n_audio(),
    insert:output_streams():n_audio(), insert:natural_input_streams():n_audio(),
    insert:natural_output_streams():n_audio(), insert:signal_latency(),
    map_text(insert:output_map(0), insert:natural_output_streams():n_audio())))
end

AudioEngine:set_backend("None (Dummy)", "", "")

if mode == "record" then
  local rate, seconds = tonumber(arg[4]), tonumber(arg[5])
  -- Silence comes in on the Dummy backend's unconnected inputs; only the region's length and
  -- files are wanted.
  assert(create_session(dir, name, rate), "cannot create the session")
  local track = Session:new_audio_track(2, 2, nil, 1, "input", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
  local region = region_of(track)
  print(string.format("check: region=%d", region:length():samples()))
  for i = 0, region:to_audioregion():n_channels() - 1 do
    print("check: source=" .. region:source(i):to_filesource():path())
  end
  Session:save_state("", false, false, false, false, false)

elseif mode == "setup" then
  local uri = arg[4]
  local o = options(5)
  assert(load_session(dir, name), "cannot load the session")
  local track = Session:route_by_name("input"):to_track()
  local master = Session:master_out()
  track:set_strict_io(o.strict ~= "0")
  local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  assert(not proc:isnil(), "no plug-in " .. uri)
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the track refused the plug-in")
  local insert = proc:to_insert()
  if o.strict_after then track:set_strict_io(o.strict_after ~= "0") end
  if o.outputs then
    -- A count of 1 is the manual configuration; 0 would go back to the automatic one.
    assert(track:customize_plugin_insert(proc, 1, ARDOUR.ChanCount(audio, tonumber(o.outputs)),
                                         insert:natural_input_streams()), "cannot customise the insert")
  end
  if o.pins == "1" then
    local map = ARDOUR.ChanMapping()
    for i = 0, math.min(insert:natural_output_streams():n_audio(), track:n_outputs():n_audio()) - 1 do
      map:set(audio, i, i)
    end
    insert:set_output_map(0, map)
  end
  set_params(proc, o.params)
  describe(track, insert)

  local channels = track:n_outputs():n_audio()
  while master:n_inputs():n_audio() < channels do master:input():add_port("", nil, audio) end
  while master:n_outputs():n_audio() < channels do master:output():add_port("", nil, audio) end
  track:output():disconnect_all(nil)
  for i = 0, channels - 1 do track:output():audio(i):connect(master:input():audio(i):name()) end
  track:panner_shell():set_bypassed(true)
  master:panner_shell():set_bypassed(true)

  local region = region_of(track)
  region:set_position(Temporal.timepos_t(tonumber(o.lead or "0")))
  -- Ardour fades a region's ends by default; the signal is to arrive as it is in the file.
  region:to_audioregion():set_fade_in_active(false)
  region:to_audioregion():set_fade_out_active(false)
  Session:save_state("", false, false, false, false, false)

elseif mode == "export" then
  local preset, from, to = arg[4], tonumber(arg[5]), tonumber(arg[6])
  local o = options(7)
  assert(load_session(dir, name), "cannot load the session")
  local track = Session:route_by_name("input"):to_track()
  if o.params then
    set_params(track:nth_plugin(0), o.params)
    ARDOUR.LuaAPI.usleep(1000000)
  end
  describe(track, track:nth_plugin(0):to_insert())
  local export = Session:simple_export()
  export:set_name("check")
  export:set_folder(dir .. "/export")
  export:set_range(from, to)
  assert(export:set_preset(preset), "no export preset " .. preset)
  assert(export:check_outputs(), "the master bus has no outputs to export")
  assert(export:run_export(), "the export failed")

elseif mode == "bounce" then
  local list = arg[4]
  local o = options(5)
  assert(load_session(dir, name), "cannot load the session")
  local track = Session:route_by_name("input"):to_track()
  local proc = track:nth_plugin(0)
  describe(track, proc:to_insert())
  set_params(proc, o.params)
  local region = region_of(track)
  local bounced = track:bounce_range(region:position():samples(), (region:position() + region:length()):samples(),
                                     ARDOUR.InterThreadInfo(), track:main_outs(), false, "bounce")
  assert(not bounced:isnil(), "the bounce failed")
  local file = io.open(list, "w")
  for i = 0, bounced:to_audioregion():n_channels() - 1 do
    file:write(bounced:source(i):to_filesource():path(), "\n")
  end
  file:close()

else
  error("ardour_check.lua: unknown mode " .. tostring(mode))
end

close_session()
quit()
