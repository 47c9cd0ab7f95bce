% Texts of any size as a user passes them while debug logging is on, at every level: log records of
% 200 KB and 64 MB, a settings file with a value of 200 KB, a save name and a subscribe path of
% 200,000 characters, a device list of 60,000 and a folder of 45,000. Each call returns (the
% driver's deadline ends a call that would not) and a name or path that cannot be used is refused
% with its bound; the handles keep working. The process leaves no more log files than its bound, and
% the log file of another session in the same folder survives.

1;  % a script file: the function below belongs to it

function set_and_get(h, path, value)
  qvDAQ('set', h, path, value);
  qvDAQ('getString', h, path);
end

user = sprintf('qvlongtexts%d', getpid());
setenv('USER', user);
logs = ['/tmp/qvDAQLog_' user];
confirm_recursive_rmdir(false);
mkdir(logs);
cleanup = onCleanup(@() rmdir(logs, 's'));
% The log of another session of this user, in the same folder.
other = fullfile(logs, 'qvDAQ_20200101_00000.log');
fid = fopen(other, 'w');
fprintf(fid, 'another session\n');
fclose(fid);

qvtest_connect();
folder = tempname();
mkdir(folder);
folderCleanup = onCleanup(@() rmdir(folder, 's'));

% A settings file whose oscillator frequency is a text of 200 KB: the loader warns with the value.
settings = qvDAQ('deviceSettings');
qvDAQ('set', settings, 'path', folder);
qvDAQ('set', settings, 'filename', 'long');
qvDAQ('set', settings, 'device', 'dev2345');
qvtest_settings_command(settings, 'save');
file = fullfile(folder, 'long.xml');
text = fileread(file);
[from, to] = regexp(text, '<freq>[^<]*</freq>', 'once');
qvtest_check(~isempty(from), 'the saved file holds the oscillator frequency');
fid = fopen(file, 'w');
fprintf(fid, '%s', [text(1:from - 1) '<freq>' repmat('v', 1, 200000) '</freq>' text(to + 1:end)]);
fclose(fid);

daq = qvDAQ('dataAcquisitionModule');
sync = qvDAQ('multiDeviceSyncModule');
awg = qvDAQ('awgModule');
longName = repmat('n', 1, 200000);
longPath = ['/dev2345/demods/0/' repmat('p', 1, 200000)];
devices = repmat('dev1,', 1, 12000);
longFolder = ['/tmp/' repmat('d', 1, 44995)];

for level = 0:6
  qvDAQ('setDebugLevel', level);
  qvDAQ('writeDebugLog', level, repmat('w', 1, 200000));
  qvDAQ('writeDebugLog', level, repmat('w', 1, 64 * 1024 * 1024));

  qvtest_settings_command(settings, 'load');
  qvtest_check(isempty(qvDAQ('getString', settings, 'errortext')), ...
               ['the load with a long value reports no error: ' qvDAQ('getString', settings, 'errortext')]);

  qvtest_expect_error(@() qvDAQ('save', daq, longName), ...
                      ['The value of dataAcquisitionModule/save/filename ''' repmat('n', 1, 50) ...
                       '... (200000 bytes)'' is too long: a name in a folder takes at most 255 bytes.'], ...
                      'qvAPI:error_32784');
  qvtest_expect_error(@() qvDAQ('subscribe', daq, longPath), ...
                      ['The node path ''' longPath(1:50) '...'' is too long (200018 bytes, max allowed is 255 bytes).'], ...
                      'qvAPI:error_32784');
  % A device list is no name: it is taken whole, and each device in it is bounded where it is used.
  qvDAQ('set', sync, 'devices', devices);
  qvtest_check(strcmp(qvDAQ('getString', sync, 'devices'), devices), 'the device list is taken');
  qvtest_expect_error(@() set_and_get(awg, 'directory', longFolder), ...
                      ['The value of directory ''' longFolder(1:50) ...
                       '... (45000 bytes)'' is too long: a path takes at most 4095 bytes.'], 'qvAPI:error_32784');

  % Every handle still answers.
  qvtest_check(qvDAQ('getInt', daq, 'grid/rows') >= 1, 'the DAQ module answers');
  qvtest_check(qvDAQ('getInt', sync, 'status') == 0, 'the sync module answers');
  qvtest_check(ischar(qvDAQ('getString', awg, 'directory')), 'the AWG module answers');
  qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') > 0, 'the session answers');
end

% The long records reached the file cut to their bound, with the count left out.
qvDAQ('setDebugLevel', 3);
names = dir(fullfile(logs, 'qvDAQ_*.log'));
qvtest_check(any(strcmp({names.name}, 'qvDAQ_20200101_00000.log')), 'the other session''s log survives');
qvtest_check(strcmp(fileread(other), sprintf('another session\n')), 'the other session''s log is unchanged');
own = names(~strcmp({names.name}, 'qvDAQ_20200101_00000.log'));
qvtest_check(numel(own) >= 1 && numel(own) <= 512, sprintf('%d own log files', numel(own)));
qvtest_check(sum([own.bytes]) <= 16 * 1024 * 1024 + 102400, sprintf('%d bytes of own log files', sum([own.bytes])));
qvtest_check(all([own.bytes] <= 102400), 'no log file passes the rotation size');
found = false;
for k = 1:numel(own)
  found = found || ~isempty(strfind(fileread(fullfile(logs, own(k).name)), ...
                                    [repmat('w', 1, 100) ' [... 67092480 bytes left out]']));
end
qvtest_check(found, 'the 64 MB record is in the log, cut to its bound');

qvDAQ('clear', settings);
qvDAQ('clear', daq);
qvDAQ('clear', sync);
qvDAQ('clear', awg);
disp('qvDAQ test passed: qvdaq_long_texts_test');
