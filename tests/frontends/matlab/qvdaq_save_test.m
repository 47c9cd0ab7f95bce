% Saving as a user meets it. A read hands the results over: a second read of a finished grid is
% empty, and a save after the read still writes the grid that was read, in MAT (loaded here), CSV
% (read back by numpy) and HDF5 (read back by h5py). A save of nothing, a file name with a folder
% and a format that cannot hold the results are errors that leave no folder behind. The sweeper
% saves on every read, also once its sweep has finished, and after a read it saves what was read.

qvtest_connect();
confirm_recursive_rmdir(false);
root = tempname();
mkdir(root);
cleanup = onCleanup(@() rmdir(root, 's'));
checker = fullfile(fileparts(mfilename('fullpath')), 'check_saved_grid.py');

% A grid of two continuous rows of the demodulator amplitude.
amplitude = 0.123456789;
qvDAQ('setDouble', '/dev2345/sigouts/0/amplitudes/0', amplitude);
qvDAQ('sync');
h = qvDAQ('dataAcquisitionModule');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'type', 0);
qvDAQ('set', h, 'grid/cols', 16);
qvDAQ('set', h, 'grid/rows', 2);
qvDAQ('set', h, 'save/directory', root);
qvDAQ('subscribe', h, '/dev2345/demods/0/sample.r');

% The help says what a read does to the results, and where a save's folder comes from.
helps = {'save/save', 'a save writes what the module holds since the last read or, while that holds no data, what the read returned.';
         'save/saveonread', 'each file holds what that read returned.';
         'save/filename', 'inside save/directory; path separators are removed from it.'};
for k = 1:rows(helps)
  text = strtrim(regexprep(evalc(sprintf('qvDAQ(''help'', h, ''%s'')', helps{k, 1})), '\s+', ' '));
  qvtest_check(~isempty(strfind(text, helps{k, 2})), ['the help of ' helps{k, 1} ': ' text]);
end
usage = regexprep(help('qvDAQ'), '[\s%]+', ' ');
qvtest_check(~isempty(strfind(usage, 'A read hands the results over')) && ...
             ~isempty(strfind(usage, 'a name with / or \ is refused')), 'help qvDAQ says what read and save do');

qvtest_run_to_end(h, 'grid');
r = qvDAQ('read', h);
qvtest_check(isfield(r, 'dev2345'), 'the read returns the grid');
g = r.dev2345.demods.sample_r{1};
qvtest_check(isequal(size(g.value), [2 16]) && max(abs(g.value(:) - amplitude)) < 1e-12, ...
             'the grid holds the amplitude');
again = qvDAQ('read', h);
qvtest_check(~isstruct(again) || ~isfield(again, 'dev2345'), 'a second read is empty: the first took the grid');

% The grid as read, row after row, for the Python readers.
expected = fullfile(root, 'expected.bin');
fid = fopen(expected, 'w');
fwrite(fid, g.timestamp.', 'uint64');
fwrite(fid, g.value.', 'double');
fclose(fid);

formats = {0, 'mat'; 1, 'csv'; 4, 'hdf5'};
for k = 1:rows(formats)
  name = ['afterread_' formats{k, 2}];
  qvDAQ('set', h, 'save/fileformat', formats{k, 1});
  % A save returns once its file is complete.
  qvDAQ('save', h, name);
  qvtest_check(exist(fullfile(root, [name '_000']), 'dir') == 7, [name ': the save made its folder']);
end
m = load(fullfile(root, 'afterread_mat_000', 'afterread_mat_00000.mat'));
saved = m.dev2345.demods.sample_r{1};
qvtest_check(isequal(saved.timestamp, g.timestamp) && isequal(saved.value, g.value), ...
             'the MAT file holds the grid that was read');
qvtest_check(double(saved.header.createdtimestamp) == double(g.header.createdtimestamp), ...
             'the MAT file holds the header of the grid that was read');
[status, out] = system(sprintf('/usr/bin/python3 "%s" csv "%s" "%s" 2 16', checker, ...
                               fullfile(root, 'afterread_csv_000', 'dev2345_demods_0_sample_r_00000.csv'), expected));
qvtest_check(status == 0, ['numpy reads the grid that was read from the CSV file: ' out]);
[status, out] = system(sprintf('/usr/bin/python3 "%s" hdf5 "%s" /dev2345/demods/0/sample.r "%s" 2 16', checker, ...
                               fullfile(root, 'afterread_hdf5_000', 'afterread_hdf5_00000.h5'), expected));
qvtest_check(status == 0, ['h5py reads the grid that was read from the HDF5 file: ' out]);

% ZView files hold sweeps and impedance samples only.
qvDAQ('set', h, 'save/fileformat', 2);
message = qvtest_save_error(h, 'zview', 'ZView');
qvtest_check(strcmp(message, ['Save of ''zview'' failed: File format ZView holds only sweeper results and ' ...
                              'impedance samples, and these results have none (/dev2345/demods/0/sample.r: values).']), message);
qvtest_check(qvtest_save_flag_down(h), 'save/save is 0 after the refused save');
qvtest_check(isempty(dir(fullfile(root, 'zview*'))), 'the refused save made no folder');

% The folder of a save is save/directory; a file name with one is refused.
qvDAQ('set', h, 'save/fileformat', 0);
names = {fullfile(root, 'elsewhere', 'run'), 'sub/run', 'sub\run'};
for k = 1:numel(names)
  qvtest_expect_error(@() qvDAQ('save', h, names{k}), ...
                      sprintf(['The save file name ''%s'' holds a folder; give the file name alone and set the ' ...
                               'folder in ''save/directory''.'], names{k}), 'qvAPI:error_32799');
end
qvtest_check(strcmp(qvDAQ('getString', h, 'save/filename'), 'zview'), 'a refused name leaves save/filename');
qvtest_check(qvDAQ('getInt', h, 'save/save') == 0, 'a refused name does not save');
qvtest_check(isempty(dir(fullfile(root, '*run*'))) && ~exist(fullfile(root, 'elsewhere'), 'dir'), ...
             'a refused name makes no folder');
qvDAQ('clear', h);

% A module that recorded nothing has nothing to save.
e = qvDAQ('dataAcquisitionModule');
qvDAQ('set', e, 'save/directory', root);
[message, identifier] = qvtest_save_error(e, 'nothing', 'nothing');
qvtest_check(strcmp(message, 'Save of ''nothing'' failed: There are no results to save.'), message);
qvtest_check(strcmp(identifier, 'qvAPI:error_32768'), ['a failed save has its code''s identifier: ' identifier]);
qvtest_check(qvtest_save_flag_down(e), 'save/save is 0 after the save of nothing');
qvtest_check(isempty(dir(fullfile(root, 'nothing*'))), 'the save of nothing made no folder');
qvDAQ('clear', e);

% The sweeper: a finished sweep is saved on read, and again by a save after the read.
s = qvDAQ('sweep');
qvDAQ('set', s, 'device', 'dev2345');
qvDAQ('set', s, 'gridnode', 'oscs/0/freq');
qvDAQ('set', s, 'start', 4e3);
qvDAQ('set', s, 'stop', 4e4);
qvDAQ('set', s, 'samplecount', 5);
qvDAQ('set', s, 'save/directory', root);
qvDAQ('set', s, 'save/fileformat', 0);
qvDAQ('subscribe', s, '/dev2345/demods/0/sample');
qvtest_run_to_end(s, 'sweep');
qvDAQ('set', s, 'save/saveonread', 1);
qvDAQ('set', s, 'save/filename', 'onread');
w = qvDAQ('read', s);
% A save on read is written by the module's saving thread after the read returned.
qvtest_check(qvtest_save_flag_down(s), 'the save on read ends');
qvtest_check(isfield(w, 'dev2345'), 'the read returns the sweep');
read = w.dev2345.demods(1).sample;
if iscell(read)
  read = read{end};
end
for name = {'onread', 'afterread'}
  if strcmp(name{1}, 'afterread')
    again = qvDAQ('read', s);
    qvtest_check(~isstruct(again) || ~isfield(again, 'dev2345'), 'a second read of the sweep is empty');
    qvDAQ('set', s, 'save/saveonread', 0);
    qvDAQ('save', s, 'afterread');
  end
  file = fullfile(root, [name{1} '_000'], [name{1} '_00000.mat']);
  qvtest_check(exist(file, 'file') == 2, [file ' was written']);
  m = load(file);
  sweep = m.dev2345.demods(1).sample;
  if iscell(sweep)
    sweep = sweep{end};
  end
  qvtest_check(isequal(sweep.grid, read.grid) && isequal(sweep.r, read.r) && isequal(sweep.x, read.x), ...
               [name{1} ': the MAT file holds the sweep that was read']);
end
qvtest_check(isempty(dir(fullfile(root, 'onread_001'))), 'the empty second read saved nothing');
qvDAQ('clear', s);

disp('qvDAQ test passed: qvdaq_save_test');
