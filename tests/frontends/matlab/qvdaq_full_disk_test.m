% Saves onto a full disk: a small file system of the test's own (QUVANE_SMALL_DISK), filled up to a
% few pages. A save in each format fails with an error that names where its files went, a folder
% whose name says they are incomplete; no folder passes for a result. With room again the same
% save works, read back by h5py and Octave. The runner checks that octave-cli then exits cleanly:
% a failed HDF5 save used to crash it at exit.

qvtest_connect();
disk = getenv('QUVANE_SMALL_DISK');
qvtest_check(~isempty(disk), 'QUVANE_SMALL_DISK names the small disk (run through tests/support/small_disk.sh)');
confirm_recursive_rmdir(false);
saves = fullfile(disk, 'saves');
filler = fullfile(disk, 'filler');
mkdir(saves);
mkdir(filler);
checker = fullfile(fileparts(mfilename('fullpath')), 'check_saved_grid.py');

% A grid larger than the room left in every case below.
h = qvDAQ('dataAcquisitionModule');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'type', 0);
qvDAQ('set', h, 'grid/cols', 500);
qvDAQ('set', h, 'grid/rows', 4);
qvDAQ('set', h, 'save/directory', saves);
qvDAQ('subscribe', h, '/dev2345/demods/0/sample.r');
qvtest_run_to_end(h, 'grid');
r = qvDAQ('read', h);
qvtest_check(isfield(r, 'dev2345'), 'the read returns the grid');
g = r.dev2345.demods.sample_r{1};

page = zeros(1, 4096, 'uint8');
pages = 0;
for free = [0 2 6]
  for format = [0 1 4]
    % Fill the disk page by page, then give back `free` pages.
    while true
      file = fullfile(filler, sprintf('%05d', pages));
      fid = fopen(file, 'w');
      if fid < 0
        break;
      end
      written = fwrite(fid, page);
      closed = fclose(fid);
      info = dir(file);
      if written < numel(page) || closed ~= 0 || info.bytes < numel(page)
        delete(file);
        break;
      end
      pages = pages + 1;
    end
    for k = 1:free
      pages = pages - 1;
      delete(fullfile(filler, sprintf('%05d', pages)));
    end

    what = sprintf('format %d with %d pages free', format, free);
    qvDAQ('set', h, 'save/fileformat', format);
    [message, identifier] = qvtest_save_error(h, 'full', what);
    qvtest_check(strncmp(message, 'Save of ''full'' failed: ', 23), [what ': ' message]);
    qvtest_check(strcmp(identifier, 'qvAPI:error_32785'), [what ': the file error''s identifier: ' identifier]);
    entries = dir(saves);
    names = {entries(~ismember({entries.name}, {'.', '..'})).name};
    qvtest_check(~any(cellfun(@(n) ~isempty(regexp(n, '^full_\d+$', 'once')), names)), ...
                 [what ': no folder passes for a result']);
    kept = regexp(message, 'The files written before the failure were kept in ''([^'']+)''\.$', 'tokens', 'once');
    if isempty(names)
      qvtest_check(isempty(kept), [what ': no folder kept, none named']);
    else
      qvtest_check(numel(names) == 1 && ~isempty(kept) && strcmp(kept{1}, fullfile(saves, names{1})) && ...
                   strncmp(names{1}, 'incomplete_full_', 16), [what ': the error names the kept folder: ' message]);
      files = dir(kept{1});
      files = files(~[files.isdir]);
      qvtest_check(all([files.bytes] > 0), [what ': the kept folder holds no empty file']);
      % CSV and MAT name the file whose write failed, in the kept folder, and the system's reason.
      patterns = {'MAT file (\S+\.mat) failed: No space left on device\.', ...
                  'Could not write file ''([^'']+\.csv)'': No space left on device\.'};
      if format <= 1
        failed = regexp(message, patterns{format + 1}, 'tokens', 'once');
        qvtest_check(~isempty(failed) && strncmp(failed{1}, [kept{1} filesep], numel(kept{1}) + 1), ...
                     [what ': the error names the failed file in the kept folder and the reason: ' message]);
      end
      rmdir(kept{1}, 's');
    end
  end
end

% With room again.
rmdir(filler, 's');
expected = fullfile(disk, 'expected.bin');
fid = fopen(expected, 'w');
fwrite(fid, g.timestamp.', 'uint64');
fwrite(fid, g.value.', 'double');
fclose(fid);
for format = [0 4]
  qvDAQ('set', h, 'save/fileformat', format);
  qvDAQ('save', h, 'fine');
end
folders = dir(fullfile(saves, 'fine_*'));
qvtest_check(numel(folders) == 2, 'both saves with room made their folders');
m = load(fullfile(saves, folders(1).name, [folders(1).name(1:end-4) '_00000.mat']));
qvtest_check(isequal(m.dev2345.demods.sample_r{1}.value, g.value), 'the MAT file holds the grid');
[status, out] = system(sprintf('/usr/bin/python3 "%s" hdf5 "%s" /dev2345/demods/0/sample.r "%s" 4 500', checker, ...
                               fullfile(saves, folders(2).name, 'fine_00000.h5'), expected));
qvtest_check(status == 0, ['h5py reads the grid from the HDF5 file: ' out]);
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_full_disk_test');
