/*
 * @DIR@/out/SURVEYf.sas: ZORV NOLK output for SAS 
 * Export from Set @DIR@/set/LEDX.SET 
 * Wed Jan 02 02:03:55 1980
 */
/* Note: DATA and INFILE statement for this library source code located in @DIR@/out/SURVEY.sas */
LIBNAME LIBRARY 'd:\directory';/* change d to the drive, and directory to
                                  the directory you want to save the format
                                  library in */
PROC FORMAT DDNAME=LIBRARY;
                    /* Source file: SURVEY */
   VALUE P1L (default=40)
       0='Under one year'
       99='99 years or more'
;
   VALUE $P2L (default=40)
       'M'='Male'
       'F'="Female, as given in the respondent's..." /* own words*/
;
   VALUE P3L (default=40)
       1='North''s "big" %sysexec(INJECTED) region'
       2='South'
;
