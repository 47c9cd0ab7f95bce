% The device settings module as a user drives it through qvDAQ: the settings of two devices saved
% into one file in a folder of the user's choice, read back as structs, and loaded into a device;
% the same over both protocols.

1;  % a script file: the function below belongs to it

function set_and_get(h, path, value)
  % A set runs on the module's thread: its failure reaches the next call.
  qvDAQ('set', h, path, value);
  qvDAQ('getString', h, path);
end

qvtest_connect();
folder = tempname();
mkdir(folder);
h = qvDAQ('deviceSettings');
qvtest_expect_value(qvDAQ('getString', h, 'filename'), 'char', [1 8], 'the default file name');
qvDAQ('set', h, 'path', folder);
qvDAQ('set', h, 'filename', 'two');
qvDAQ('set', h, 'throwonerror', 2);
qvDAQ('setDouble', '/dev2345/oscs/0/freq', 12345.5);

qvtest_settings_command(h, 'save', 'dev2345,dev8047');
qvtest_check(isempty(qvDAQ('getString', h, 'errortext')), 'the save reports no error');
file = fullfile(folder, 'two.xml');
qvtest_check(exist(file, 'file') == 2, 'one file for both devices');
text = fileread(file);
qvtest_check(numel(strfind(text, '<deviceSettings')) == 2, 'one entry per device');
% The file holds every setting the device lists, as xmllint reads it (a complex setting is one
% element with its two parts).
qvtest_check(system(['xmllint --noout ' file]) == 0, 'xmllint reads the settings file');
[status, count] = system(['xmllint --xpath "count(//deviceSettings[@deviceSerial=''dev2345'']/nodes//*' ...
                          '[(not(*) and not(parent::*[@complextype])) or @complextype])" ' file]);
qvtest_check(status == 0, ['xmllint counts the settings: ' count]);
saved = str2double(count);
listed = numel(qvDAQ('listNodes', '/dev2345', 15));
qvtest_check(listed > 30 && saved == listed, sprintf('%d of the %d settings of dev2345 saved', saved, listed));
qvtest_check(~isempty(strfind(text, '<freq>12345.5</freq>')), 'the oscillator frequency in the file');

r = qvDAQ('read', h);
qvtest_check(isstruct(r) && isfield(r, 'dev2345') && isfield(r, 'dev8047'), 'the read holds both devices');
freq = r.dev2345.oscs(1).freq;
qvtest_check(isstruct(freq), 'a setting comes as a struct');
qvtest_check(any(strcmp(fieldnames(freq), 'value')), 'the setting struct holds its value');
qvtest_expect_value(freq.value, 'double', [1 1], 'the oscillator frequency');
qvtest_check(freq.value == 12345.5, 'the saved frequency');

% A load into one device takes the entry of its type.
qvDAQ('setDouble', '/dev2345/oscs/0/freq', 1000);
qvtest_settings_command(h, 'load', 'dev2345');
qvtest_check(isempty(qvDAQ('getString', h, 'errortext')), 'the load reports no error');
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') == 12345.5, 'the load wrote the saved frequency');

% A missing file is reported in errortext.
qvDAQ('set', h, 'filename', 'missing');
qvtest_settings_command(h, 'load', 'dev2345');
qvtest_check(strcmp(qvDAQ('getString', h, 'errortext'), ['Settings file ' fullfile(folder, 'missing.xml') ' does not exist.']), ...
             'the missing file is named');
% A save into a folder that is not there makes it, as module saves do.
made = fullfile(folder, 'new', 'deeper');
qvDAQ('set', h, 'path', made);
qvDAQ('set', h, 'filename', 'made');
qvtest_settings_command(h, 'save', 'dev2345');
qvtest_check(isempty(qvDAQ('getString', h, 'errortext')), ['the save into a new folder reports no error: ' ...
             qvDAQ('getString', h, 'errortext')]);
qvtest_check(system(['xmllint --noout ' fullfile(made, 'made.xml')]) == 0, 'xmllint reads the file in the new folder');
% A save that cannot write its file and a load of a file that cannot be read name the file and why.
qvDAQ('set', h, 'path', folder);
mkdir(fullfile(folder, 'blocked.xml'));
qvDAQ('set', h, 'filename', 'blocked');
qvtest_settings_command(h, 'save', 'dev2345');
text = qvDAQ('getString', h, 'errortext');
qvtest_check(strcmp(text, ['Error during saving of settings: Unable to write to file ' fullfile(folder, 'blocked.xml') ...
                           ': Is a directory']), ['the failed save names the file and the reason: ' text]);
fid = fopen(fullfile(folder, 'bad.xml'), 'w');
fprintf(fid, '<settings><deviceSettings>');
fclose(fid);
qvDAQ('set', h, 'filename', 'bad');
qvtest_settings_command(h, 'load', 'dev2345');
text = qvDAQ('getString', h, 'errortext');
prefix = ['Error during loading of settings: Settings file ''' fullfile(folder, 'bad.xml') ...
          ''' is not well-formed XML (line '];
qvtest_check(strncmp(text, prefix, numel(prefix)) && numel(text) > numel(prefix) + 5, ...
             ['the failed load names the file and the reason: ' text]);
qvtest_expect_error(@() set_and_get(h, 'device', 'dev2345,foo'), ...
                    'One or more device serials in device list ''dev2345,foo'' is ill formed', 'qvAPI:error_32768');
% A misspelt command would do nothing: it is refused, and the command before it stays.
qvtest_expect_error(@() set_and_get(h, 'command', 'sav'), ...
                    'Unknown device settings command ''sav'': the commands are read, save and load.', ...
                    'qvAPI:error_32799');
qvtest_check(strcmp(qvDAQ('getString', h, 'command'), 'load'), 'the refused command is not kept');
qvDAQ('clear', h);
confirm_recursive_rmdir(false);
rmdir(folder, 's');

disp('qvDAQ test passed: qvdaq_device_settings_test');
