% qvDAQ  Access to the instruments of a data server from MATLAB or GNU Octave.
%
%   result = qvDAQ(command, arguments...)
%
%   Paths name nodes of the instruments, such as '/dev2345/demods/0/sample'; "*" matches any part
%   of a path. '/' is refused by every set, subscribe and get (qvAPI:error_32799), which it would
%   make of every node of the server; '' is no path (qvDAQ:badArgument). A module handle is the
%   uint64 value that a module command returns; commands marked [handle] take one as their first
%   argument instead of a path. An argument beyond those a command takes fails with
%   qvDAQ:argumentCount.
%
%   Without a connection:
%     qvDAQ('connect', host, port, apiLevel)   Connects to a data server (defaults '127.0.0.1',
%                                            8005, 1). Ignored while connected (with a warning
%                                            when it names another server; a host, port or API
%                                            level that is none fails, as before a connect);
%                                            connects again after the connection was lost, which
%                                            clears the modules of the lost connection (with a
%                                            warning). The port is a whole number from 1 to
%                                            65535; any other (70000, -1, NaN, 8005.7) fails
%                                            with qvDAQ:badArgument, naming it.
%     clear qvDAQ                            Disconnects: ends the session and its modules, once
%                                            their steps in progress have ended (a step waiting on
%                                            a slow server may take a while). Connect again after
%                                            it to switch to another data server.
%     tf = qvDAQ('connected')                True while the data server is connected.
%
%   After the connection was lost, read, save, finished, progress and clear of a module still work
%   (read and save its results before connecting again), as do the [handle] forms that read a
%   module's parameters (get, getDouble, getInt, getString, listNodes, listNodesJSON, help) and the
%   set of its save settings (save/directory, save/filename, save/fileformat, ...); logOn and logOff
%   start and stop the command log. The poll that meets the loss, or the first one after it, hands
%   out what arrived before the loss, marked as lost data (time.dataloss); the poll after it fails.
%   Commands that need the server fail with the identifier qvAPI:error_32780, saying that the
%   connection was lost. Over either protocol, straight or through an orchestrator, a data server
%   that stops answering (stopped, or half a message and then nothing) counts as lost once it has
%   sent nothing for 20 s while the session holds subscriptions or waits for its answer: with
%   subscriptions a server quiet for a second is asked for a small answer. Over Cap'n Proto so does
%   the orchestrator at any time, and a data server that ends a stream still subscribed. A streamed
%   value that cannot be read is lost alone: the poll marks its node's data as lost and goes on.
%     ids = qvDAQ('discoveryFindAll')        Device ids found on the network (cell array).
%     id = qvDAQ('discoveryFind', device)    The device id of a device name or address.
%     s = qvDAQ('discoveryGet', device)      What the device announces (struct).
%
%   Session:
%     qvDAQ('update'), qvDAQ('sync'), qvDAQ('flush')
%     v = qvDAQ('version'), qvDAQ('commitHash'), qvDAQ('revision'), qvDAQ('getConnectionAPILevel')
%     qvDAQ('setDebugLevel', level)          Log files and console log; 0 trace ... 6 fatal. A
%                                            console that takes nothing for a second (a pipe
%                                            nobody reads) drops lines, and says how many once it
%                                            takes lines again.
%     qvDAQ('writeDebugLog', severity, text)
%     qvDAQ('logOn', flags, fileName, style) Records the commands as a script; style 0 Telnet,
%                                            1 MATLAB (the default), 2 Python, 3 .NET.
%     qvDAQ('logOff')                        Stops recording.
%
%   Nodes:
%     paths = qvDAQ('listNodes', path, flags)        text = qvDAQ('listNodesJSON', path, flags)
%       flags 1 lists recursively. Of a module, qvDAQ('listNodes', h, '*', 1) names every
%       parameter (of a sweep '/settling/time', '/save/filename', ...); flags 0 only the top level.
%       A path that names nothing lists nothing: no paths, and the empty JSON object.
%     qvDAQ('help', path)                             Prints the help of the matching nodes.
%     x = qvDAQ('getDouble', path)   qvDAQ('getInt', path)   qvDAQ('getComplex', path)
%     s = qvDAQ('getString', path)   qvDAQ('getByte', path)  qvDAQ('getTimeBase', path)
%       Each reads a node of its own kind: getInt of a double node, getDouble of an integer
%       node or getByte of a vector fails with qvAPI:error_32783, naming the node.
%     s = qvDAQ('getSample', path)   qvDAQ('getDIO', path)   qvDAQ('getAuxInSample', path)
%     tree = qvDAQ('get', path, flags)                Values below a path as a nested struct.
%       Texts in the results of get, poll and read come as uint8 codes in cells: char(v{1}) is
%       the text; getString returns char.
%     qvDAQ('setDouble', path, x)    qvDAQ('setInt', path, n)        qvDAQ('setComplex', path, z)
%     qvDAQ('setString', path, s)    qvDAQ('setByte', path, uint8Row) qvDAQ('setVector', path, v)
%     x = qvDAQ('syncSetDouble', path, x)    n = qvDAQ('syncSetInt', path, n)
%     qvDAQ('syncSetString', path, s)        qvDAQ('asyncSetString', path, s)
%     qvDAQ('set', {path1, value1; path2, value2; ...})  All rows in one transaction: each row
%                                            the server accepts is applied, and a refused row
%                                            fails the call, naming its path.
%       A path of a subtree or with "*" sets every setting it names, as the setters do.
%     qvDAQ('echoDevice', device)     A device the server does not serve fails with
%                                     qvAPI:error_32782, naming it (so do connectDevice and
%                                     disconnectDevice).
%
%   Streaming:
%     qvDAQ('subscribe', path)   qvDAQ('unsubscribe', path)   qvDAQ('getAsEvent', path)
%     data = qvDAQ('poll', seconds, timeoutMs, flags)  Data of the subscribed nodes (nested struct).
%       flags (default 0) add up: 8 looks for samples missing between the timestamps (a server
%       that falls behind drops samples) and sets time.dataloss and time.blockloss of a node
%       whose data has such a gap; 4 with 8 also fails the poll with qvAPI:error_32801, and the
%       next poll hands out its data; 2 trims the nodes to a common start time.
%       Scope shots (scopes/N/wave) come as the server sends them. Scope records (a binary
%       message server): one struct per shot, its samples in wave and dt in seconds. Scope
%       vectors (a Cap'n Proto server): one struct whose vector(k).segments holds the samples of
%       shot k, with the vectors' header values beside it as sent (dt in timestamp ticks: times
%       the device's system/properties/timebase it is in seconds). The scope module gives both
%       as waves with dt in seconds.
%     value = qvDAQ('pollEvent', timeoutMs)           One block of data of one node, without its
%                                                     path: with several nodes subscribed, poll
%                                                     tells them apart. A block that cannot be
%                                                     read is lost: pollEvent fails with
%                                                     qvAPI:error_32801 naming its node, and the
%                                                     next one goes on.
%       timeoutMs is 0 or more and at most 4294967295 (about 49 days); a negative, NaN or larger
%       time-out fails at once with qvAPI:error_32799, naming it.
%
%   Ctrl-C stops a qvDAQ call that waits, as it stops your own loops: poll, pollEvent, connect,
%   the discovery calls during their round, sets and gets waiting for the server's answer (a late
%   answer is dropped; a set stopped so may still have been made), a module's execute, finish,
%   read, save, sets and gets while its
%   thread is busy (also while that thread waits for a slow server), and a clear waiting for the
%   thread to end or for its saves (the module stays until a later clear or the exit, and its
%   saves are still written meanwhile). The session and its modules go on. A save stopped so is
%   still written: by the module, or at the latest by the next clear of the module or the exit;
%   should it fail then, or never be made, the next module command says so, naming its file
%   ("Save of 'name' failed: ..." or "Save of 'name' was not written: ..."). A clear, and the exit
%   (clear qvDAQ, or quitting), do not wait for a module's request to a slow server: the request
%   is dropped and the saves asked for before are written. A poll stopped so
%   loses nothing: the samples it had received come with the next poll, which hands them out at
%   once, and the following polls go on from there. A module set stopped so may still be made once
%   the thread takes it (read it back); the sets before it are still applied.
%
%   Devices:
%     qvDAQ('connectDevice', device, interface, parameters)   qvDAQ('disconnectDevice', device)
%     qvDAQ('programRT', device, memFile)
%
%   Modules:
%     h = qvDAQ('record'), qvDAQ('sweep'), qvDAQ('zoomFFT'), qvDAQ('pidAdvisor'),
%         qvDAQ('awgModule'), qvDAQ('impedanceModule'), qvDAQ('multiDeviceSyncModule'),
%         qvDAQ('scopeModule'), qvDAQ('deviceSettings'), qvDAQ('dataAcquisitionModule'),
%         qvDAQ('precompensationAdvisor'), qvDAQ('quantumAnalyzerModule')
%       C only, through qvAPIModCreate: the PLL advisor ("pllAdvisor") and the save engine
%       ("saveEngine"); Octave and MATLAB have no command for them.
%     qvDAQ('execute', h)  qvDAQ('trigger', h)  qvDAQ('finish', h)  qvDAQ('clear', h)
%     p = qvDAQ('progress', h)   tf = qvDAQ('finished', h)   data = qvDAQ('read', h)
%     qvDAQ('set', h, path, value)   qvDAQ('save', h, fileName)
%     A sweep takes its 'device' first: until then only listNodes, listNodesJSON, subscribe and
%     a set of 'device' (or of 'gridnode' to a device's node) work; every other get or set fails
%     with "Device has not been set. ...". Other modules take their parameters in any order.
%     A read hands the results over: the next read returns only what came after it (nothing, once
%     the module has finished). A read of grids that lost data on the way from the device warns
%     (qvAPI:warning_data_loss), naming them: their cells without samples are NaN. A save writes
%     what the module holds since the last read or, while
%     that holds no data (a finished module, a sweep or grid just begun), what that read returned;
%     with no data and no read, the save fails ("There are no results to save."). The file name
%     of a save is a name alone: the folder is the module's 'save/directory', and a name with / or
%     \ is refused. A save returns once its file is complete, or fails itself with the reason
%     ("Save of 'name' failed: ..."); its failure is never left to a later call. Saves that follow
%     each other are all written, each in the 'save/fileformat' set before it. After a module
%     stopped on an error (a lost server), the first module command says so once, also of the
%     sets that were not applied: the one that met the loss, by its parameter, and those still
%     waiting; a read then still returns what it gathered before, and a save writes what the
%     last read returned before it returns. A set that was taken (the save settings, after a
%     lost server) never fails with an older error.
%     A save that fails while writing renames its folder to incomplete_ followed by its name; a
%     MAT file it could not finish there is cut before its first missing value, so that no reader
%     takes it for whole.
%     A clear first writes the saves still waiting (those set through save/save or stopped with
%     Ctrl-C), so it may take as long as they do.
%     The AWG module keeps its files in the folder of its 'directory' (a folder below the home
%     folder by default): sequencer programs for 'compiler/sourcefile' in <directory>/awg/src,
%     waveform files in <directory>/awg/waves, and the images it compiles in <directory>/awg/elf,
%     one per core, named <device>_<core>_ followed by 'elf/file' (dev7004_0_awg_default.elf).
%     'elf/file' takes a name in that folder, with or without that prefix, never a path of its
%     own; 'elf/upload' = 1 uploads it, and 'elf/status' reads 2 from that set on, then 0 (done)
%     or 1 (failed, with the cause in 'compiler/statusstring').
%     [handle] forms of listNodes, listNodesJSON, help, getDouble, getInt, getComplex,
%     getString, subscribe, unsubscribe and get: qvDAQ('getDouble', h, path).
%
%   Conversions:
%     x = qvDAQ('UINT32toFLOAT', bits)   bits = qvDAQ('FLOATtoUINT32', x)
%
%   Example:
%     qvDAQ('connect', '127.0.0.1', 8005, 6);
%     qvDAQ('setDouble', '/dev2345/demods/0/rate', 2000);
%     qvDAQ('subscribe', '/dev2345/demods/0/sample');
%     data = qvDAQ('poll', 1.0, 100);
%     x = data.dev2345.demods(1).sample.x;
%     qvDAQ('unsubscribe', '/dev2345/demods/0/sample');
%     clear qvDAQ
%
%   Failures of the session and the data server raise errors whose identifier is
%   'qvAPI:error_<code>'. A statement that runs out of memory raises qvAPI:error_32770.
%   An unknown parameter of a module is qvAPI:error_16387 in set and in every get. Failures of
%   qvDAQ itself carry these identifiers:
%     qvDAQ:unknownCommand   No command has the name (the names are case-sensitive); there is no
%                            'disconnect': clear qvDAQ ends the session.
%     qvDAQ:argumentCount    Too few or too many arguments, or more than one output.
%     qvDAQ:badArgument      An argument of the wrong kind (a port given as text, a path that is
%                            not a string, a value that set cannot take); for connect the text
%                            names the host, the port or the API level.
%     qvDAQ:unknownHandle    No module of this session has the handle (it was cleared).
%     qvDAQ:failed           Any other failure without a code of its own.
%   A module set of a number waits until the module has taken it, at most a second: a failure of
%   the module to take it is then the set's own. A set that fails (a server lost while the module
%   applies it) leaves every number of the module as it was: a get returns the value in use, and
%   the grids that a read returns keep the shape they were gathered with. A module whose thread
%   is busy for longer (waiting for a slow server) takes the set later, and its warning goes to
%   the log. A value outside its range is clamped to the nearest value the parameter
%   takes, and one that does not fit the module's other settings (a duration shorter than the
%   grid's columns take) is corrected to one that does; the set then warns with
%   qvAPI:warning_clamped, naming the parameter, the value given and the value taken, which is
%   what a following get returns. A value that no clamp makes an option of (3 for
%   grid/mode, whose options are 1, 2 and 4; NaN or an infinity into an integer parameter or where
%   a module computes with the number), and a grid of rows by columns that would take more memory
%   than a grid may (the data acquisition module's grids of all its signals together 2147483648
%   bytes, the recorder's 1073741824 bytes for each node; the text names both, the signals and the
%   bytes), is refused with qvAPI:error_32799, naming the parameter, and the value in use stays; so
%   is the data acquisition module's subscribe of a signal that its grids would not hold.
%   A module's subscribe of a sample stream whose channel the device does not list
%   (/dev2345/demods/7/sample of a device with demodulators 0 to 3; channel 256 or above where it
%   lists none of the kind) is refused with qvAPI:error_32799, naming the path, before the server
%   is asked.
%   Example (prints qvAPI:error_16387):
%     qvDAQ('connect', '127.0.0.1', 8005, 6);
%     h = qvDAQ('dataAcquisitionModule');
%     try, qvDAQ('getInt', h, 'nosuch'); catch err, disp(err.identifier); end
%     clear qvDAQ
