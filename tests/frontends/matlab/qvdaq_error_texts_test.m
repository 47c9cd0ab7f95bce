% What a user reads when something fails names their node, device or file: no source file or line,
% no class of ours. Errors of the session and of the modules are collected over their failure roads
% (raised errors and the modules' status and error texts) and each text is checked against the
% class names declared in the sources' headers.

1;  % a script file: the functions below belong to it

function text = error_of(fn)
  % The message of the error that fn raises; fn must fail.
  try
    fn();
  catch err
    text = err.message;
    return;
  end
  error('qvtest:noerror', 'expected an error from %s', func2str(fn));
end

function text = wait_for_text(h, path, done)
  % Reads the text parameter of a module until done(h) holds, at most 60 s.
  deadline = time() + 60;
  while ~done(h)
    qvtest_check(time() < deadline, ['the module came to an end for ' path]);
    pause(0.05);
  end
  text = qvDAQ('getString', h, path);
end

here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(fileparts(here)));
[status, listing] = system(sprintf(['grep -rhoE "^\\s*(class|struct) [A-Z][A-Za-z0-9_]*" "%s/src" ' ...
                                    '--include=*.hpp --include=*.h'], root));
qvtest_check(status == 0, 'the headers list classes');
names = unique(regexprep(strtrim(strsplit(strtrim(listing), "\n")), '^(class|struct)\s+', ''));
% Names of two or more words (AwgDeviceAccessor, ClientSession) are ours; one word may be English.
names = names(~cellfun(@isempty, regexp(names, '^[A-Z][a-z0-9]+[A-Z]', 'once')));
qvtest_check(any(strcmp(names, 'ClientSession')) && any(strcmp(names, 'AwgDeviceAccessor')), ...
             sprintf('%d class names, ClientSession and AwgDeviceAccessor among them', numel(names)));

texts = {};
port = qvtest_port();

% Session: a refused connection (nothing listens on port 1 of the loopback address), a port that
% is none, then the node operations.
texts{end + 1} = error_of(@() qvDAQ('connect', '127.0.0.1', 1, 6));
texts{end + 1} = error_of(@() qvDAQ('connect', '127.0.0.1', 70000, 6));
qvtest_connect();
texts{end + 1} = error_of(@() qvDAQ('getDouble', '/dev2345/no/such/node'));
texts{end + 1} = error_of(@() qvDAQ('getString', '/dev9999/features/devtype'));
texts{end + 1} = error_of(@() qvDAQ('setDouble', '/dev2345/system/properties/timebase', 1));
texts{end + 1} = error_of(@() qvDAQ('getTimeBase', 'no-device'));
texts{end + 1} = error_of(@() qvDAQ('set', {'/dev2345/no/such/node', 1; '/dev2345/oscs/0/nothing', 2}));
texts{end + 1} = error_of(@() qvDAQ('getDouble', uint64(987654321), 'device'));
texts{end + 1} = error_of(@() qvDAQ('read', uint64(987654321)));

% Modules: parameters that do not exist, and a value of the wrong kind.
h = qvDAQ('sweep');
texts{end + 1} = error_of(@() qvDAQ('getInt', h, 'no/such/parameter'));
texts{end + 1} = error_of(@() qvDAQ('set', h, 'gridnode', 3));
qvDAQ('clear', h);
h = qvDAQ('dataAcquisitionModule');
texts{end + 1} = error_of(@() qvDAQ('getDouble', h, 'no/such/parameter'));
qvDAQ('clear', h);

% The AWG module of a device without AWG cores, and a program that does not compile: the status text.
h = qvDAQ('awgModule');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'index', 0);
qvDAQ('execute', h);
qvDAQ('set', h, 'compiler/sourcestring', sprintf('wave w = ones(64);\nplayWave(1, w);\n'));
status = @(m) qvDAQ('getInt', m, 'compiler/status') == 1;
text = wait_for_text(h, 'compiler/statusstring', status);
qvtest_check(~isempty(strfind(text, 'dev2345 has no AWG core.')), ['the AWG status names the device: ' text]);
texts{end + 1} = text;
qvDAQ('clear', h);

% The device settings module: a file that is not there, reported in errortext and, with
% throwonerror 1, raised at the next call.
h = qvDAQ('deviceSettings');
qvDAQ('set', h, 'throwonerror', 0);
qvDAQ('set', h, 'path', tempname());
qvDAQ('set', h, 'filename', 'missing');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'command', 'load');
qvDAQ('execute', h);
text = wait_for_text(h, 'errortext', @(m) qvDAQ('getInt', m, 'finished') == 1);
qvtest_check(~isempty(text), 'loading a missing file reports an error');
texts{end + 1} = text;
qvDAQ('clear', h);

for k = 1:numel(texts)
  text = texts{k};
  printf('%d: %s\n', k, text);
  qvtest_check(isempty(regexp(text, '\.(cpp|hpp|h|c)\>|Source:|::', 'once')), ['a source location: ' text]);
  for n = 1:numel(names)
    found = regexp(text, ['(?<![A-Za-z0-9_])' names{n} '(?![A-Za-z0-9_])'], 'once');
    qvtest_check(isempty(found), sprintf('the class %s in: %s', names{n}, text));
  end
end

disp('qvDAQ test passed: qvdaq_error_texts_test');
